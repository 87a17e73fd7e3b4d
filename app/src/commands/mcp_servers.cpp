#include "commands/mcp_servers.h"

#include "agent/hub_config.h"
#include "agent/mcp_page.h"
#include "system/paths.h"
#include "task_frame.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;

// Everything the MCP servers page shows: the built-in servers, the registry, the hub.
CommandResult mcp_servers_page(const Json&) {
  return run_body("mcp_servers_page", {.reports = true, .releases_memory = true}, []() -> CommandResult {
    return agent::build_mcp_servers_page(system::data_dir(), agent::velmora_mcp_home());
  });
}

const shell::CommandRow kRows[] = {
    {"mcp_servers_page", "", mcp_servers_page},
};

}  // namespace

std::span<const shell::CommandRow> mcp_servers_commands() { return kRows; }

}  // namespace bm::app::commands
