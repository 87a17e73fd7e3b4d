/*
 * Gives a workflow step its MCP servers: the companion, an optional browser server and the hub.
 * write_step_mcp_config prepares a registered folder and writes mcp.json into it.
 * add_step_mcp_args must come after it, since it reads that file back to see whether a hub is
 * attached; claude is pointed at the file, while codex gets the same servers as "-c" overrides.
 * Antigravity takes another path: a shell script registers the servers and then becomes the agent,
 * and strip_agy_cleanup_notice removes the line that script may print.
 */
#include "mission/workflow_steps/step_tools.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "agent/mcp_config.h"
#include "agent/session_ipc.h"
#include "hub/cached_reads.h"
#include "system/atomic_file.h"
#include "system/json_writer.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {
namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// JSON and TOML text must be valid UTF-8, which a file name need not be, so bytes that do not fit
// are replaced.
std::string path_text(const fs::path& path) { return system::utf8_lossy(path.string()); }

// The companion server's environment, in the order both engines see it.
std::vector<std::pair<std::string, std::string>> server_env(const StepMcpContext& context, const fs::path& ipc) {
  // Both the env object in mcp.json and codex's inline table are built from this list, so a
  // variable added here reaches either engine.
  std::vector<std::pair<std::string, std::string>> env = {
      {"ZOR_IPC_DIR", path_text(ipc)},
      {"ZOR_ENGINE", context.engine},
      {"ZOR_WORKFLOW", context.workflow_name},
      {"ZOR_WORKFLOW_RUN", fmt::format("{}-{}", context.workflow, context.run)},
      {"BRINDLEMOR_LANGUAGE", system::configured_language()},
  };
  if (context.source == "routine") env.emplace_back("ZOR_ROUTINE_WORKFLOW", std::to_string(context.workflow));
  return env;
}

// Keeps the last argument last: "codex exec task" with "-c x" becomes "codex exec -c x task".
void insert_before_last(Args& args, const Args& more) {
  args.insert(args.empty() ? args.end() : args.end() - 1, more.begin(), more.end());
}

// Each level is checked before it is indexed, so an unreadable, damaged or differently shaped file
// simply counts as having no hub.
std::optional<Json> hub_server(const fs::path& mcp_json) {
  auto text = hub::read_file_bytes(mcp_json);
  if (!text) return std::nullopt;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object() || !parsed->contains("mcpServers")) return std::nullopt;
  const Json& servers = (*parsed)["mcpServers"];
  if (!servers.is_object() || !servers.contains("velmora-mcp") || !servers["velmora-mcp"].is_object())
    return std::nullopt;
  return servers["velmora-mcp"];
}

// Must match the text echoed by agy_mcp_setup_script character for character, or the notice stays
// in the step's output.
constexpr std::string_view kAgyNotice = "brindlemor: removed the old 'zor' MCP server from agy";

}  // namespace

// The script expects the agent's full command line as its arguments, with the program as $1.
std::string agy_mcp_setup_script(bool with_browser) {
  system::log_line("workflow", "antigravity step registers brindlemor and velmora-mcp hub-bridge before it runs");
  // The old 'zor' entry is removed only if its line mentions BRINDLEMOR_ZOR, so a user's unrelated
  // server of that name stays. Failing to add the companion ends the step with that status, while
  // the hub and browser may fail silently. The server commands sit in single quotes, so their
  // variables are expanded when a server starts, not when it is registered.
  std::string script =
      "if \"$1\" mcp list 2>/dev/null | grep -Eq '^zor[[:space:]].*BRINDLEMOR_ZOR'; then \"$1\" mcp remove zor "
      ">/dev/null 2>&1 && echo \"brindlemor: removed the old 'zor' MCP server from agy\"; fi; "
      "\"$1\" mcp add -- brindlemor /bin/sh -c 'exec \"$BRINDLEMOR_ZOR\" mcp' || exit $?; "
      "if [ -n \"${BRINDLEMOR_HUB_CMD:-}\" ]; then \"$1\" mcp add -- velmora-mcp /bin/sh -c 'if [ -x "
      "\"${BRINDLEMOR_ZOR:-}\" ]; then exec \"$BRINDLEMOR_ZOR\" hub-bridge -- \"${BRINDLEMOR_HUB_CMD:-velmora-mcp}\" "
      "serve; else exec \"${BRINDLEMOR_HUB_CMD:-velmora-mcp}\" serve; fi' >/dev/null 2>&1 || true; fi; ";
  if (with_browser)
    script +=
        "\"$1\" mcp add -- brindlemor-browser /bin/sh -c 'exec \"$BRINDLEMOR_BROWSER_MCP\" "
        "\"${BRINDLEMOR_BROWSER_MCP_ARG:---mcp}\"' >/dev/null 2>&1 || true; ";
  // exec replaces the shell with the agent, so the agent's exit status becomes the step's.
  script += "exec \"$@\"";
  return script;
}

std::string strip_agy_cleanup_notice(std::string output, std::string_view label) {
  // The first notice ended by CR LF, else the first ended by LF alone.
  auto ended_by = [&](std::string_view end) {
    // An occurrence followed by anything but the wanted line ending is passed over and the search
    // goes on one character later, so the words quoted within a sentence stay.
    for (std::size_t at = output.find(kAgyNotice); at != std::string::npos; at = output.find(kAgyNotice, at + 1))
      if (std::string_view(output).substr(at + kAgyNotice.size()).starts_with(end)) return at;
    return std::string::npos;
  };
  // CR LF is tried over the whole output before LF alone, and the two lengths differ by one so
  // that the whole line ending goes with the notice. At most one notice is removed.
  std::size_t at = ended_by("\r\n");
  std::size_t length = kAgyNotice.size() + 2;
  if (at == std::string::npos) {
    at = ended_by("\n");
    length = kAgyNotice.size() + 1;
  }
  if (at == std::string::npos) return output;
  output.erase(at, length);
  system::log_line("workflow", fmt::format("{}: removed the old 'zor' MCP server from agy's global settings (agy mcp "
                                           "remove zor)",
                                           label));
  return output;
}

// Hub folder "alpha" and workflow 7 give workflow-tools/alpha-7. The run number is not part of the
// name, so later runs of a workflow reuse the folder.
fs::path step_ipc_folder(const fs::path& data, const fs::path& hub, std::int64_t workflow) {
  return data / "workflow-tools" / fmt::format("{}-{}", path_text(hub.filename()), workflow);
}

// The companion serves the browser through a subcommand, other programs through a flag.
// "Brindlemor-Zor.exe" is lowered and cut to "brindlemor-zor", which gives "browser-mcp"; plain
// "zor" must match in full, so "zorro" gives "--mcp".
std::string browser_mcp_arg(const fs::path& program) {
  std::string name = system::to_lower_ascii(path_text(program.filename()));
  if (name.empty()) return "--mcp";
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name.find("brindlemor-zor") != std::string::npos || name == "zor" ? "browser-mcp" : "--mcp";
}

// Returns nothing, after logging why, when the folder, its registration or the file cannot be
// made. A given ipc_folder takes the place of the usual one.
std::optional<StepMcpConfig> write_step_mcp_config(const StepMcpContext& context) {
  const fs::path ipc = context.ipc_folder.value_or(step_ipc_folder(context.data, context.hub, context.workflow));
  std::error_code error;
  fs::create_directories(ipc, error);
  if (error) {
    system::log_line("workflow", fmt::format("could not make the step's tool folder {}: {}", path_text(ipc),
                                             error.message()));
    return std::nullopt;
  }
  Json owner = Json::object();
  owner["directory"] = path_text(context.hub);
  owner["author"] = "workflow " + context.workflow_name;
  owner["project"] = path_text(context.work_folder);
  // Approval is recorded only when it is "all"; any other value is left out of the registration.
  if (context.approval == "all") owner["approval"] = "all";
  if (auto registered = agent::write_ipc_registration(context.data, ipc, owner); !registered) {
    system::log_line("workflow", fmt::format("could not register the step's tool folder {}: {}", path_text(ipc),
                                             registered.error().text()));
    return std::nullopt;
  }
  agent::record_zor_path(context.data, context.companion);

  Json env = Json::object();
  for (const auto& [name, value] : server_env(context, ipc)) env[name] = value;
  Json own = Json::object();
  own["command"] = path_text(context.companion);
  own["args"] = Json::array({"mcp"});
  own["env"] = std::move(env);
  Json servers = Json::object();
  servers["brindlemor"] = std::move(own);
  if (context.browser) {
    Json browser = Json::object();
    browser["command"] = path_text(*context.browser);
    browser["args"] = Json::array({browser_mcp_arg(*context.browser)});
    servers["brindlemor-browser"] = std::move(browser);
  }
  // The hub is optional: without a launch command the file just lacks that entry. A changed
  // program name after routing is how the log line tells that the bridge is in use.
  if (auto hub = agent::hub_launch(context.data)) {
    agent::HubLaunch routed = agent::route_hub_launch_through_bridge(context.companion, *hub);
    Json entry = Json::object();
    entry["command"] = routed.program;
    entry["args"] = routed.args;
    servers["velmora-mcp"] = std::move(entry);
    system::log_line("workflow", fmt::format("attached velmora-mcp hybrid hub ({}) for {} workflow step{}",
                                             hub->program, context.engine,
                                             routed.program != hub->program ? " through brindlemor-zor hub-bridge"
                                                                            : ""));
  }
  Json config = Json::object();
  config["mcpServers"] = std::move(servers);
  const fs::path mcp_json = ipc / "mcp.json";
  // Written last and atomically, so a reader finds either the earlier file or a complete new one.
  if (auto written = system::write_file_atomic(mcp_json, system::json_text(config)); !written) {
    system::log_line("workflow", fmt::format("could not write {}: {}", path_text(mcp_json), written.error().text()));
    return std::nullopt;
  }
  return StepMcpConfig{ipc, mcp_json};
}

// The program is compared by its bare name, so this has to run before the command is wrapped in a
// login shell. For other programs the arguments come back unchanged.
Args add_step_mcp_args(Args args, const StepMcpContext& context, const StepMcpConfig& config) {
  if (args.empty()) return args;
  const std::optional<Json> hub = hub_server(config.mcp_json);
  if (args.front() == "codex") {
    using agent::toml_quote;
    // Builds the inside of a TOML inline table, such as ZOR_ENGINE="codex",ZOR_WORKFLOW="nightly";
    // the tripled braces in the format below put one literal pair around it.
    std::string table;
    for (const auto& [name, value] : server_env(context, config.ipc))
      table += fmt::format("{}{}={}", table.empty() ? "" : ",", name, toml_quote(value));
    Args more = {"-c", "mcp_servers.brindlemor.command=" + toml_quote(path_text(context.companion)),
                 "-c", "mcp_servers.brindlemor.args=[\"mcp\"]",
                 "-c", fmt::format("mcp_servers.brindlemor.env={{{}}}", table)};
    if (context.browser)
      more.insert(more.end(),
                  {"-c", "mcp_servers.brindlemor_browser.command=" + toml_quote(path_text(*context.browser)), "-c",
                   fmt::format("mcp_servers.brindlemor_browser.args=[{}]", toml_quote(browser_mcp_arg(*context.browser)))});
    if (hub) {
      // A missing command becomes a null value, fails the string test and leaves the hub out. The
      // entry comes from mcp.json, so codex starts the hub by the same route as claude.
      const Json& command = hub->contains("command") ? (*hub)["command"] : Json();
      if (command.is_string()) {
        std::string list;
        if (hub->contains("args") && (*hub)["args"].is_array())
          for (const Json& each : (*hub)["args"])
            if (each.is_string()) list += (list.empty() ? "" : ",") + toml_quote(each.get<std::string>());
        more.insert(more.end(), {"-c", "mcp_servers.velmora-mcp.command=" + toml_quote(command.get<std::string>()),
                                 "-c", fmt::format("mcp_servers.velmora-mcp.args=[{}]", list)});
      }
    }
    insert_before_last(args, more);
    return args;
  }
  if (args.front() != "claude") return args;
  args.insert(args.begin() + 1, {"--mcp-config", path_text(config.mcp_json)});
  // With approval "all" no list of allowed tools is added here.
  if (context.approval == "all") return args;
  Args patterns = {"mcp__brindlemor__*"};
  if (context.browser) patterns.push_back("mcp__brindlemor-browser__*");
  if (hub) patterns.push_back("mcp__velmora-mcp__*");
  // Drops patterns the command already carries, so none appears twice. A bare "mcp__brindlemor"
  // already allows every tool of that server and makes its wildcard needless.
  std::erase_if(patterns, [&](const std::string& pattern) {
    if (std::ranges::find(args, pattern) != args.end()) return true;
    return pattern == "mcp__brindlemor__*" && std::ranges::find(args, std::string("mcp__brindlemor")) != args.end();
  });
  if (patterns.empty()) return args;
  if (auto flag = std::ranges::find(args, std::string("--allowedTools")); flag != args.end()) {
    // The flag takes several values, which run up to the next argument starting with "-". In
    // "--allowedTools Read -p task" the patterns go between Read and -p, joining the existing
    // list.
    auto end = std::find_if(flag + 1, args.end(), [](const std::string& arg) { return arg.starts_with("-"); });
    args.insert(end, patterns.begin(), patterns.end());
    return args;
  }
  // A new flag goes right before "-p", which ends its list of values and keeps the prompt from
  // being read as a tool name. With neither flag present, only --mcp-config is added.
  if (auto prompt = std::ranges::find(args, std::string("-p")); prompt != args.end()) {
    patterns.insert(patterns.begin(), "--allowedTools");
    args.insert(prompt, patterns.begin(), patterns.end());
  }
  return args;
}

}  // namespace bm::mission
