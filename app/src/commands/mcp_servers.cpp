/*
 * Answers the window's commands for the MCP server registry and the hub switch. Handlers that take
 * arguments read them before any other work, so a malformed request leaves the registry alone. The
 * changing commands pass a callable to page_after, which runs it inside run_body and answers with
 * a page rebuilt from the data directory, so the window gets the new state in the same reply. The
 * check command answers with one server's probe state instead. The table at the end ties the
 * command names to the handlers.
 */
#include "commands/mcp_servers.h"

#include <fmt/format.h>

#include <functional>
#include <variant>

#include "agent/hub_config.h"
#include "agent/mcp_page.h"
#include "shell/args.h"
#include "system/paths.h"
#include "task_frame.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;

// Everything the MCP servers page shows: the built-in servers, the registry, the hub.
CommandResult mcp_servers_page(const Json&) {
  // Memory release is asked for through the options here, while page_after leaves the option out
  // and releases by hand, because there it depends on how the change went.
  return run_body("mcp_servers_page", {.reports = true, .releases_memory = true}, []() -> CommandResult {
    return agent::velmora_session_entry(system::data_dir(), agent::velmora_mcp_home());
  });
}

// A registry change answered with the refreshed page; the memory is released only
// after a change that went through.
CommandResult page_after(std::string_view name, const std::function<std::expected<void, std::string>()>& change) {
  // The callables passed in capture their caller's locals by reference, so the change has to run
  // before page_after returns.
  return run_body(name, {.reports = true}, [&]() -> CommandResult {
    // A failed change leaves with its own text, and the page is not rebuilt.
    if (auto done = change(); !done) return std::unexpected(done.error());
    system::release_memory_after_task();
    return agent::velmora_session_entry(system::data_dir(), agent::velmora_mcp_home());
  });
}

CommandResult mcp_server_add(const Json& args) {
  constexpr std::string_view kName = "mcp_server_add";
  std::string fields[4];
  // The order must match the arguments of new_mcp_server below: i = 2 reads "extra" into
  // fields[2], which is passed third.
  const char* keys[] = {"name", "target", "extra", "start"};
  for (int i = 0; i < 4; ++i) {
    auto value = shell::required_arg<std::string>(args, keys[i], kName);
    if (!value) return std::unexpected(value.error());
    fields[i] = std::move(*value);
  }
  agent::McpServer entry = agent::new_mcp_server(fields[0], fields[1], fields[2], fields[3]);
  return page_after(kName, [&]() -> std::expected<void, std::string> {
    auto added = agent::add_mcp_server(system::data_dir(), entry);
    if (added) return {};
    // The reason is a variant: a known problem is turned into text, and what remains is taken as a
    // ready sentence. std::get throws if a further alternative is ever added.
    if (const auto* problem = std::get_if<agent::McpServerProblem>(&added.error().why))
      return std::unexpected(agent::mcp_registry_error_text(*problem));
    return std::unexpected(std::get<std::string>(added.error().why));
  });
}

CommandResult mcp_server_remove(const Json& args) {
  constexpr std::string_view kName = "mcp_server_remove";
  auto name = shell::required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  return page_after(kName, [&] { return agent::remove_mcp_server(system::data_dir(), *name); });
}

CommandResult mcp_server_toggle(const Json& args) {
  constexpr std::string_view kName = "mcp_server_toggle";
  auto name = shell::required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto enabled = shell::required_arg<bool>(args, "enabled", kName);
  if (!enabled) return std::unexpected(enabled.error());
  // The wanted state comes from the request; the current one is not read and flipped here.
  return page_after(kName, [&] { return agent::toggle_mcp_server(system::data_dir(), *name, *enabled); });
}

CommandResult mcp_hub_toggle(const Json& args) {
  constexpr std::string_view kName = "mcp_hub_toggle";
  auto enabled = shell::required_arg<bool>(args, "enabled", kName);
  if (!enabled) return std::unexpected(enabled.error());
  return page_after(kName, [&] { return agent::toggle_mcp_hub(system::data_dir(), *enabled); });
}

// The probe's outcome as the page shows it: a failed probe is a state, not an error.
Json server_state(const agent::McpProbeStatus& status) {
  if (const auto* connected = std::get_if<agent::Connected>(&status))
    return Json{{"state", "connected"}, {"server", connected->server}};
  if (const auto* failed = std::get_if<agent::Failed>(&status))
    return Json{{"state", "failed"}, {"reason", failed->reason}};
  // The last alternative is taken without a test, so a new probe outcome needs its own branch
  // above or this throws.
  const auto& login = std::get<agent::NeedsLogin>(status);
  // Empty metadata is sent as null, so the page need not tell an empty string from a missing one.
  return Json{{"state", "needsLogin"}, {"metadata", login.metadata.empty() ? Json(nullptr) : Json(login.metadata)}};
}

CommandResult mcp_server_check(const Json& args) {
  constexpr std::string_view kName = "mcp_server_check";
  auto name = shell::required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  return run_body(kName, {.reports = true}, [&]() -> CommandResult {
    // The registry is read anew for each check, and the first exact name match is probed with
    // eight seconds as its limit. A name that matches nothing falls through to the error.
    for (const auto& server : agent::read_mcp_servers(system::data_dir()))
      if (server.name == *name) return server_state(agent::probe_mcp_server(server, std::chrono::seconds(8)));
    return std::unexpected(fmt::format("No MCP server named '{}'.", *name));
  });
}

const shell::CommandRow kRows[] = {
    {"mcp_servers_page", "", mcp_servers_page},
    {"mcp_server_add", "name,target,extra,start", mcp_server_add},
    {"mcp_server_remove", "name", mcp_server_remove},
    {"mcp_server_toggle", "name,enabled", mcp_server_toggle},
    {"mcp_server_check", "name", mcp_server_check},
    {"mcp_hub_toggle", "enabled", mcp_hub_toggle},
};

}  // namespace

// The span views a static table, so it stays valid after the call.
std::span<const shell::CommandRow> mcp_servers_commands() { return kRows; }

}  // namespace bm::app::commands
