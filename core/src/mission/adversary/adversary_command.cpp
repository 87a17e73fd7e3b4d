/*
 * Builds what is needed to run an engine as a reviewer: arguments, added environment and a small
 * shell script that ends by running the arguments. adversary_command takes the engine's compact
 * one-shot form and then adjusts it for that engine's MCP setup. The compact forms keep the prompt
 * as the last argument, and later insertions rely on that position. An engine without a compact
 * form yields no command. adversary_prompt supplies the task text, which asks for a fixed verdict
 * line at the end.
 */
#include "mission/adversary/adversary_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "agent/agents_md.h"
#include "agent/grok_hub_route.h"
#include "agent/hub_config.h"
#include "agent/mcp_config.h"
#include "hub/cached_reads.h"
#include "mission/launch/agent_invocation.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/login_path.h"
#include "system/text.h"
#include "workflow/step_process.h"

namespace bm::mission {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

// Runs in front of the final exec, where $1 is the tool's own program, and registers the hub
// server with that tool. It does nothing when BRINDLEMOR_HUB_CMD is unset or empty, and a failed
// registration is swallowed so the tool still starts. The single quotes leave the inner variables
// to be expanded when the server is launched, not when it is registered. The trailing separator
// lets the exec follow directly.
constexpr std::string_view kHubLine =
    R"(if [ -n "${BRINDLEMOR_HUB_CMD:-}" ]; then "$1" mcp add -- velmora-mcp /bin/sh -c 'if [ -x "${BRINDLEMOR_ZOR:-}" ]; then exec "$BRINDLEMOR_ZOR" hub-bridge -- "${BRINDLEMOR_HUB_CMD:-velmora-mcp}" serve; else exec "${BRINDLEMOR_HUB_CMD:-velmora-mcp}" serve; fi' >/dev/null 2>&1 || true; fi; )";

// The name goes unquoted into a dotted TOML key. A name such as a.b would turn
// mcp_servers.a.b.enabled into a path to a different entry, so only letters, digits, hyphens and
// underscores pass.
bool plain_server_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Our own hub and companion servers stay allowed for Grok.
bool own_server(std::string_view name) {
  std::string lower = system::to_lower_ascii(name);
  return lower == "velmora-mcp" || lower == "brindlemor" || lower == "velmorin-mcp" || lower == "brackenloom";
}

// Puts options in front of a closing prompt: codex, exec, P with -c, X added becomes codex, exec,
// -c, X, P. An empty list simply receives them.
void insert_before_last(Args& args, const Args& more) {
  auto at = args.empty() ? args.end() : args.end() - 1;
  args.insert(at, more.begin(), more.end());
}

// The empty MCP configuration Claude is held to; written once, its content fixed.
fs::path empty_mcp_config(const fs::path& data) {
  fs::path file = data / "adversary-empty-mcp.json";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    fs::create_directories(data, ec);
    (void)system::write_file_atomic(file, "{\"mcpServers\":{}}\n");
  }
  return file;
}

}  // namespace

// Unknown engines give no value. Rules reach the tool in the way it supports: as an option of
// their own, as a configuration value or merged into the prompt.
std::optional<Args> compact_agent_invocation(std::string_view engine, std::string_view prompt, std::string_view approval,
                                           const agent::RulesDelivery& rules) {
  // The permission arguments are the workflow steps' own; the rest is this compact
  // form's, without report rules or browser settings.
  const Args permissions = approval_args(engine, approval);
  // Places the permissions between the program's fixed arguments and the tail. For claude with
  // rules R and prompt P this gives claude, the permissions, --append-system-prompt, R, -p, P.
  auto with = [&](Args args, const Args& tail) {
    args.insert(args.end(), permissions.begin(), permissions.end());
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  const std::string text(prompt);
  if (engine == "claude") {
    Args tail;
    if (!rules.text.empty()) tail = {"--append-system-prompt", rules.text};
    tail.insert(tail.end(), {"-p", text});
    return with({"claude"}, tail);
  }
  if (engine == "codex") {
    Args args = {"codex", "exec", "--skip-git-repo-check"};
    // When rules.codex is set, the rules are left off the command line. Otherwise they are quoted,
    // because codex parses the value after -c as TOML.
    if (!rules.text.empty() && !rules.codex)
      return with(args, {"-c", "developer_instructions=" + agent::toml_quote(rules.text), text});
    return with(args, {text});
  }
  if (engine == "grok") {
    Args tail;
    if (!rules.text.empty()) tail = {"--rules", rules.text};
    tail.insert(tail.end(), {"-p", text});
    return with({"grok", "--trust"}, tail);
  }
  if (engine == "antigravity")
    return with({"agy"},
                {"-p", rules.text.empty() || rules.antigravity ? text : agent::ready_prompt(text, rules.text)});
  if (engine == "dadi") return with({"dadi"}, {"-p", agent::ready_prompt(text, rules.text)});
  return std::nullopt;
}

// The script relies on "$@" and on POSIX tests, which a shell such as fish does not understand,
// hence the fallback.
std::string adversary_shell() {
  std::string shell = workflow::user_shell();
  return system::posix_shell(shell) ? shell : "/bin/sh";
}

std::optional<AdversaryCommand> adversary_command(std::string_view engine, std::string_view prompt, const fs::path& data,
                                                  const std::optional<fs::path>& companion,
                                                  const fs::path& codex_config, const fs::path& grok_config) {
  const agent::RulesDelivery rules = agent::deliver_agent_rules(data);
  auto args = compact_agent_invocation(engine, prompt, "all", rules);
  if (!args) return std::nullopt;
  AdversaryCommand command;
  command.args = std::move(*args);
  // "$@" hands over each argument unchanged, so a prompt with spaces, quotes or line breaks needs
  // no escaping. With exec the tool replaces the shell and keeps its process id, so a signal sent
  // to that process reaches the tool itself.
  command.script = "exec \"$@\"";
  if (companion) command.env.emplace_back("BRINDLEMOR_ZOR", companion->string());
  if (auto hub = agent::hub_serve_command(data)) command.env.emplace_back("BRINDLEMOR_HUB_CMD", *hub);

  if (engine == "claude") {
    const fs::path file = empty_mcp_config(data);
    const Args more = {"--mcp-config", file.string(), "--strict-mcp-config"};
    // The strict option limits Claude to the servers in the given file, which lists none. Both
    // options go before -p so that the flag and its prompt stay together; the search matches whole
    // arguments, so a prompt that merely contains "-p" is not hit.
    auto p = std::ranges::find(command.args, std::string("-p"));
    command.args.insert(p, more.begin(), more.end());
  } else if (engine == "codex") {
    // A missing or unreadable configuration counts as empty, so no server is turned off and the
    // run goes ahead.
    std::string toml = hub::read_file_bytes(codex_config).value_or("");
    std::size_t off = 0;
    for (const std::string& name : agent::codex_mcp_server_names(toml)) {
      if (!plain_server_name(name)) continue;
      insert_before_last(command.args, {"-c", fmt::format("mcp_servers.{}.enabled=false", name)});
      ++off;
    }
    if (off > 0) system::log_line("adversary", fmt::format("codex reviewer turns off {} configured MCP server(s)", off));
  } else if (engine == "grok") {
    (void)agent::route_velmora_via_hub_bridge(grok_config, data, agent::velmora_mcp_home());
    Args patterns;
    if (auto toml = hub::read_file_bytes(grok_config))
      for (const std::string& name : agent::mcp_server_names_in_order(*toml))
        if (!own_server(name)) patterns.push_back(fmt::format("MCPTool({}__*)", name));
    insert_before_last(command.args, patterns);
  } else if (engine == "antigravity") {
    // Has to go in front, since nothing after the exec would run.
    command.script.insert(0, kHubLine);
  }
  return command;
}

// Fills the goal, the criteria and the command for reading the change into a fixed text. Without
// criteria the list reads "- (none)", so the section is not left blank.
std::string adversary_prompt(const hub::Mission& mission, std::string_view base_commit) {
  std::string criteria;
  for (const hub::Criterion& c : mission.criteria) {
    if (!criteria.empty()) criteria += '\n';
    criteria += "- " + c.text;
  }
  if (criteria.empty()) criteria = "- (none)";
  // The three dots compare HEAD with the point where it left the base, so later commits on the
  // base do not show up as part of the change. Without a base only the last commit is shown.
  const std::string read = base_commit.empty() ? std::string("git show HEAD") : fmt::format("git diff {}...HEAD", base_commit);
  constexpr int kMinutes = 5;
  constexpr std::string_view kMarker = "ADVERSARIAL:";
  return fmt::format(
      "You are an adversarial reviewer of another agent's finished work in this folder. Its goal was:\n{}\n\n"
      "Its completion criteria (already passing):\n{}\n\n"
      "Read the change with `{}`. Then write a few small, fast counterexample tests in NEW files only, aimed at edge "
      "cases and behaviors the goal requires that the change may break or miss, and run them. Never edit, move or "
      "delete existing files, never commit, never push, and never call mission tools: everything you write is thrown "
      "away afterwards. Do not run the completion criteria's checks or the repository's merge check "
      "(.brindlemor/merge-check.sh) again: they already passed. Report a failure only for a real defect of the change "
      "against its goal, not for a flaky, slow or missing tool. Keep it under {} minutes.\n\n"
      "End your answer with exactly one last line: `{} PASS` when no counterexample failed, or `{} FAIL` right after "
      "the failing test's name, command and output.",
      mission.goal, criteria, read, kMinutes, kMarker, kMarker);
}

}  // namespace bm::mission
