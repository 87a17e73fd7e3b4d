/*
 * Builds the command line that starts an interactive agent, and settles which agent, model and
 * effort a project uses. interactive_agent_argv has a branch per engine that joins approval flags,
 * tool server settings, the project rules and the first request in the form that engine takes.
 * resolve_agent_choice and unassigned_agent_choice differ in how they find the agent and share
 * choice_for for the rest. claude_root_refusal examines a finished command together with its
 * environment, so it belongs after the arguments are built.
 */
#include "agent/cmdline.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "agent/engine_defaults.h"
#include "agent/engine_fallback.h"
#include "agent/grok_hub_route.h"
#include "agent/mcp_config.h"
#include "agent/session_command.h"
#include "agent/session_helpers.h"
#include "system/agent_path.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::agent {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

constexpr std::string_view kTag = "session";

// An engine or mode not named here adds no flags, which leaves the tool to its own approval
// behaviour. Claude is the exception: any mode other than "all" or "tools" still gets the explicit
// default mode.
Args approval_flags(std::string_view engine, std::string_view mode) {
  if (engine == "claude") {
    if (mode == "all") return {"--dangerously-skip-permissions"};
    // Without a mode the tool picks its own, which approves by itself: these two must ask.
    if (mode == "tools")
      return {"--permission-mode", "default", "--allowedTools", "mcp__brindlemor__*", "mcp__velmora-mcp__*",
              "Edit(./**)"};
    return {"--permission-mode", "default"};
  } else if (engine == "codex") {
    if (mode == "all") return {"--dangerously-bypass-approvals-and-sandbox"};
  } else if (engine == "antigravity") {
    if (mode == "all") return {"--dangerously-skip-permissions"};
  } else if (engine == "grok") {
    if (mode == "all") return {"--always-approve"};
  } else if (engine == "dadi") {
    if (mode == "all") return {"--yolo", "--trust-workspace"};
    // The workspace is trusted in every mode; only "all" adds the approval of actions.
    return {"--trust-workspace"};
  }
  return {};
}

void append(Args& args, const Args& more) { args.insert(args.end(), more.begin(), more.end()); }

std::string env_or_home(const char* name, std::string_view under) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset; otherwise the config path would become a
  // bare relative "config.toml".
  if (value && *value) return value;
  return (system::home_dir() / under).string();
}

// With CODEX_HOME set to /srv/cx this is /srv/cx/config.toml, without it .codex/config.toml under
// the home folder.
fs::path codex_config_file() { return fs::path(env_or_home("CODEX_HOME", ".codex")) / "config.toml"; }
fs::path grok_config_file() { return fs::path(env_or_home("GROK_HOME", ".grok")) / "config.toml"; }

// An interactive Codex has its built-in browser features switched off.
Args interactive_feature_args() {
  system::log_line(kTag, "interactive codex started with its browser features off (browser_use, "
                         "browser_use_external, in_app_browser, browser_annotation_api)");
  // Each setting needs its own "-c" before it, so entries are added or removed in pairs.
  return {"-c", "features.browser_use=false",    "-c", "features.browser_use_external=false",
          "-c", "features.in_app_browser=false", "-c", "features.browser_annotation_api=false"};
}

// A request that starts with a dash would be read as an option by the tool's argument parser. The
// blank in front makes "-v is broken" a plain argument.
std::string joined_request(std::string_view request) {
  if (request.empty()) return {};
  return request.front() == '-' ? " " + std::string(request) : std::string(request);
}

// An empty request adds no argument at all; an empty string would still reach the tool as a first
// message.
Args request_part(const std::string& joined) {
  if (joined.empty()) return {};
  return {joined};
}

// Effort is settled in three steps: a given value from the list, else the project's entry for this
// agent, else "default". " high " is trimmed and taken, while "turbo" is ignored and the project's
// entry applies. Giving "default" outright overrides the project's entry. The model comes from
// that entry alone.
AgentChoice choice_for(const ProjectAgentDefaults& defaults, std::string agent, const std::optional<std::string>& effort) {
  AgentChoice choice;
  choice.agent = std::move(agent);
  auto entry = defaults.agents.find(choice.agent);
  static constexpr std::string_view kEfforts[] = {"low", "medium", "high", "xhigh", "max", "default"};
  std::string given = effort ? std::string(system::trim(*effort)) : std::string();
  if (std::find(std::begin(kEfforts), std::end(kEfforts), given) != std::end(kEfforts))
    choice.effort = given;
  else if (entry != defaults.agents.end() && entry->second.effort)
    choice.effort = *entry->second.effort;
  else
    choice.effort = "default";
  if (entry != defaults.agents.end()) choice.model = entry->second.model;
  return choice;
}

}  // namespace

// is_claude_root_refusal compares against these same constants, so a reworded text stays
// recognised as long as it is changed here.
constexpr std::string_view kRootRefusal =
    "Claude Code refuses to approve every action (--dangerously-skip-permissions) when it runs as root. Choose another "
    "approval mode, or run Brindlemor as a normal user.";
constexpr std::string_view kRootRefusalKorean =
    "Claude Code는 root로 실행될 때 모든 작업 자동 승인(--dangerously-skip-permissions)을 거부합니다. 다른 승인 "
    "모드를 고르거나 Brindlemor를 일반 사용자로 실행하세요.";

// Says beforehand that Claude would refuse to start: only for uid 0, a program file named "claude"
// in any folder, and the flag that skips permissions. Any other command gives none.
std::optional<std::string> claude_root_refusal(const Args& command, const EnvList& env, unsigned uid) {
  if (uid != 0 || command.empty() || fs::path(command.front()).filename() != "claude") return std::nullopt;
  if (std::find(command.begin(), command.end(), "--dangerously-skip-permissions") == command.end()) return std::nullopt;
  std::optional<std::string> sandbox;
  if (const char* inherited = std::getenv("IS_SANDBOX")) sandbox = inherited;
  // Entries of `env` are looked at after the inherited variable and override it, the last one
  // winning. An inherited "1" with "0" in `env` therefore still ends in the refusal.
  for (const auto& [name, value] : env)
    if (name == "IS_SANDBOX") sandbox = value;
  // Claude itself takes "1" alone: "yes" or "true" meet the same refusal.
  if (sandbox == "1") return std::nullopt;
  return std::string(system::ui_is_korean() ? kRootRefusalKorean : kRootRefusal);
}

// Both languages are tested whatever the interface is set to now, as the text may have been made
// under the other one. The match is exact, so a caller must not wrap or trim it.
bool is_claude_root_refusal(std::string_view text) { return text == kRootRefusal || text == kRootRefusalKorean; }

// Gives none for an engine without an interactive command line, which differs from a command
// without extra arguments. `context` may be empty; the tool server settings are then left out and
// the agent still starts.
std::optional<Args> interactive_agent_argv(std::string_view engine, std::string_view request,
                                           std::string_view approval_mode, const std::optional<ToolContext>& context,
                                           const RulesDelivery& rules) {
  const std::string joined = joined_request(request);
  Args args;
  if (engine == "claude") {
    args = {"claude", "--disallowedTools=mcp__claude-in-chrome__*", "--no-chrome"};
    append(args, approval_flags(engine, approval_mode));
    if (context) {
      append(args, {"--mcp-config", context->mcp_config, "--strict-mcp-config"});
      // hooks.json lies beside the ipc folder: /d/s1/ipc leads to /d/s1/hooks.json. A trailing
      // slash on `ipc_dir` would make parent_path strip only the slash and look inside the folder.
      append(args, {"--settings", (fs::path(context->ipc_dir).parent_path() / "hooks.json").string()});
    }
    if (!rules.text.empty()) append(args, {"--append-system-prompt", rules.text});
    // The request goes last, after the options, as a positional argument.
    append(args, request_part(joined));
    system::log_line(kTag, "interactive claude session started with --no-chrome and the Chrome deny list "
                           "(mcp__claude-in-chrome__*)");
    return args;
  }
  if (engine == "codex") {
    args = {"codex"};
    if (context) {
      // Codex reads these values as TOML, so paths pass through toml_quote; a bare path would not
      // parse as a string.
      Args overrides = {
          "mcp_servers.brindlemor.command=" + toml_quote(context->zor),
          "mcp_servers.brindlemor.args=[\"mcp\"]",
          // Codex hands its MCP servers only the variables named here.
          "mcp_servers.brindlemor.env={ZOR_IPC_DIR=" + toml_quote(context->ipc_dir) +
              ",ZOR_ENGINE=\"codex\",BRINDLEMOR_HOME=" + toml_quote(system::utf8_lossy(system::data_dir().string())) +
              ",BRINDLEMOR_LANGUAGE=" + toml_quote(system::configured_language()) + "}",
      };
      append(overrides, codex_mcp_overrides(context->mcp_config, codex_config_file()));
      append(args, codex_override_args(overrides));
    }
    append(args, interactive_feature_args());
    if (!rules.text.empty()) {
      // The rules travel one way only: when the global file already holds them, passing them again
      // would tell the agent twice.
      if (rules.codex) {
        system::log_line(kTag, "rules: interactive codex reads AGENTS.md from its global rule file");
      } else {
        append(args, {"-c", "developer_instructions=" + toml_quote(rules.text)});
        system::log_line(kTag, "rules: interactive codex told AGENTS.md as developer_instructions (file not written)");
      }
    }
    append(args, approval_flags(engine, approval_mode));
    append(args, request_part(joined));
    return args;
  }
  if (engine == "grok") {
    args = {"grok", "--trust"};
    append(args, approval_flags(engine, approval_mode));
    append(args, grok_deny_args(grok_config_file()));
    if (!rules.text.empty()) append(args, {"--rules", rules.text});
    append(args, request_part(joined));
    return args;
  }
  if (engine == "dadi") {
    system::log_line(kTag, "rules: muse has no rules file option; interactive muse told AGENTS.md in its first message");
    args = {"dadi"};
    append(args, approval_flags(engine, approval_mode));
    append(args, request_part(ready_prompt(joined, rules.text)));
    return args;
  }
  if (engine == "antigravity") {
    // Without the plugin rule file, the first message has to carry the rules along with the
    // request.
    std::string text = rules.antigravity ? joined : ready_prompt(joined, rules.text);
    system::log_line(kTag, fmt::format("interactive antigravity session told AGENTS.md {}; agy has no browser setting "
                                       "to turn off",
                                       rules.antigravity ? "through its Brindlemor plugin rule file"
                                                         : "in its first message"));
    args = {"agy"};
    append(args, approval_flags(engine, approval_mode));
    // The text is the value of "-i", so option and text are added together or not at all.
    if (!text.empty()) append(args, {"-i", text});
    return args;
  }
  if (engine == "tav") {
    std::string text;
    if (rules.tav) {
      text = joined;
      system::log_line(kTag, "rules: interactive tav reads AGENTS.md from its global rule file");
    } else if (!joined.empty()) {
      // The rules go along only with a real request. With neither a global file nor a request,
      // `text` stays empty, so the rules alone do not become a first message.
      text = ready_prompt(joined, rules.text);
      system::log_line(kTag, "rules: interactive tav told AGENTS.md with its first request (global rule file not written)");
    } else {
      system::log_line(kTag, "rules: interactive tav not told AGENTS.md (no global file and no first request)");
    }
    return tav_session_command(tav_conversation_dir(system::data_dir(), context), text);
  }
  // A plain login shell: the request, the rules and the approval mode play no part.
  if (engine == "shell") return Args{user_shell(), "-l"};
  // Other engines have no interactive command line of their own yet.
  return std::nullopt;
}

AgentChoice resolve_agent_choice(const fs::path& hub, const std::optional<std::string>& agent,
                                 const std::optional<std::string>& effort) {
  ProjectAgentDefaults defaults = read_agent_defaults(hub);
  std::string chosen;
  // An agent name of nothing but white space counts as not given. The order is the caller's agent,
  // the project's default, then the program's default.
  if (agent && !system::trim(*agent).empty())
    chosen = std::string(system::trim(*agent));
  else if (defaults.agent)
    chosen = *defaults.agent;
  else
    chosen = default_agent();
  return choice_for(defaults, std::move(chosen), effort);
}

AgentChoice unassigned_agent_choice(const fs::path& hub, const fs::path& data, std::string_view search_path) {
  ProjectAgentDefaults defaults = read_agent_defaults(hub);
  // Unlike resolve_agent_choice, the fallback here depends on the data folder and the search path.
  // No effort is passed on, so the project's entry for the chosen agent decides it, else
  // "default".
  std::string chosen = defaults.agent ? *defaults.agent : engine_for_unassigned_work(data, search_path);
  return choice_for(defaults, std::move(chosen), std::nullopt);
}

// Asks for the directory test, so candidates are judged as folders and not by the programs inside
// them.
std::string agent_path_for(const std::optional<std::string>& path, const fs::path& home) {
  return system::agent_search_path(path, system::display_path(home), system::CandidateTest::Directory);
}

}  // namespace bm::agent
