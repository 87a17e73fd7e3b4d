/*
 * Turns a prompt into text with one blocking run of the `claude` program, once the search path is
 * known to hold it. If no empty MCP config could be made, the run goes ahead without that
 * argument.
 */
#include "mission/claude_reply.h"

#include <filesystem>
#include <vector>

#include "agent/empty_mcp.h"
#include "agent/engine.h"
#include "reliability/claude_print.h"
#include "system/agent_path.h"
#include "system/paths.h"

namespace bm::mission {

std::expected<std::string, std::string> claude_reply(std::string prompt) {
  const std::string search_path = system::agent_search_path(system::CandidateTest::Exists);
  if (!agent::engine_on_path(search_path, "claude"))
    return std::unexpected("Claude Code is not installed, so no agent can write the reply.");
  std::vector<std::string> args = {"-p", "--tools", "", "--strict-mcp-config", "--no-session-persistence",
                                   "--output-format", "text"};
  const auto config = agent::empty_mcp_config();
  if (config) {
    args.emplace_back("--mcp-config");
    args.push_back(config->string());
  }
  auto reply = reliability::run_claude_print(args, std::move(prompt), search_path, system::home_dir());
  // The config's folder may go only after the run, whose arguments name the file. A failed removal
  // is ignored and the reply still returned.
  if (config) {
    std::error_code ignored;
    std::filesystem::remove_all(config->parent_path(), ignored);
  }
  return reply;
}

}  // namespace bm::mission
