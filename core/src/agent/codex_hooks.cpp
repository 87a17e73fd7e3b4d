/*
 * Builds the override texts that give a Codex run its status and edit-guard hooks. The hooks are
 * first listed in a fixed order, then grouped by event into one `hooks.<Event>=[...]` text per
 * group, and a single `hooks.state` text closes the list. That state refers to each hook by its
 * event and its position in the group, with a hash over its command and matcher, so order,
 * commands and matchers must agree between the two halves.
 */
#include "agent/codex_hooks.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "agent/mcp_config.h"
#include "git/guard_hooks.h"
#include "git/hook_files.h"
#include "git/output.h"
#include "system/hash.h"
#include "system/json.h"
#include "system/json_writer.h"

namespace bm::agent {
namespace fs = std::filesystem;

namespace {

// Both event fields must name the same event: the first groups the override texts, the second goes
// into the state key and the hash. The views point at constants, so entries can be moved freely.
struct HookEntry {
  std::string_view key_event;    // the event as the override key names it
  std::string_view codex_event;  // the event as Codex reports it
  std::string command;
  std::optional<std::string_view> matcher;
};

// A tool name must match to its end and begin at the start or after '.' or ':', so
// "functions.shell" matches and "myshell" does not.
constexpr std::string_view kEditMatcher =
    "(^|[.:])(apply_patch|Edit|Write|MultiEdit|NotebookEdit|Bash|shell|exec_command|local_shell|shell_command|exec)$";
constexpr std::string_view kShellMatcher = "(^|[.:])(Bash|shell|exec_command|local_shell|shell_command|exec)$";

std::vector<HookEntry> hook_entries(const std::optional<fs::path>& ipc_dir, const std::optional<CodexGuard>& guard) {
  std::vector<HookEntry> entries;
  if (ipc_dir) {
    // The file names are appended outside the quoting; the shell joins both pieces into one word.
    const std::string folder = git::shell_quote(git::plain_path_string(*ipc_dir));
    const std::string activity = folder + "/activity";
    const std::string session = folder + "/codex-session.json";
    const std::string working = "printf working > " + activity;
    const std::string asking = "printf asking > " + activity;
    const std::string finished = "printf finished > " + activity;
    // Only "asking" goes back to "working", so a "finished" state is not overwritten. The closing
    // `exit 0` keeps the hook from failing when the test is false.
    const std::string back = "[ \"$(cat " + activity + " 2>/dev/null)\" = asking ] && " + working + "; exit 0";
    entries.push_back({"UserPromptSubmit", "user_prompt_submit",
                       "input=$(cat); [ -n \"$input\" ] && printf %s \"$input\" > " + session + "; " + working, {}});
    entries.push_back({"PermissionRequest", "permission_request", asking, {}});
    // A request_user_input call marks the session as asking, and the PostToolUse hook returns it
    // to working. Any other tool call clears an earlier "asking".
    entries.push_back({"PreToolUse", "pre_tool_use",
                       "input=$(cat); if printf %s \"$input\" | grep -q '\"tool_name\": *\"request_user_input\"'; then " +
                           asking + "; else " + back + "; fi",
                       {}});
    entries.push_back({"PostToolUse", "post_tool_use", back, {}});
    // The input is saved only when the session file is missing or empty, so a record stored at
    // prompt time stays.
    entries.push_back({"Stop", "stop",
                       "input=$(cat); [ -s " + session + " ] || { [ -n \"$input\" ] && printf %s \"$input\" > " + session +
                           "; }; " + finished,
                       {}});
    entries.push_back({"Interrupt", "interrupt", finished, {}});
  }
  if (guard) {
    const std::string command = git::guard_edit_command(guard->first, guard->second);
    // The guard entries come after the status entries, which makes this one number 1 in the
    // PreToolUse group when both are given, and number 0 when it stands alone.
    entries.push_back({"PreToolUse", "pre_tool_use", command, kEditMatcher});
    entries.push_back({"PostToolUse", "post_tool_use", command, kShellMatcher});
  }
  return entries;
}

// The hash Codex keeps for a hook it trusts: SHA-256 of the hook's compact JSON.
std::string trusted_hash(const HookEntry& entry) {
  // The hash depends on the exact text, so a changed field, value or key order gives another hash.
  // `async` and `timeout` count here although the override text does not spell them out.
  Json hook = Json::object();
  hook["async"] = false;
  hook["command"] = entry.command;
  hook["timeout"] = entry.codex_event == "interrupt" ? 1 : 600;
  hook["type"] = "command";
  Json record = Json::object();
  record["event_name"] = std::string(entry.codex_event);
  record["hooks"] = Json::array({std::move(hook)});
  // Without a matcher the key is left out, not set to null, as that would change the hash.
  if (entry.matcher) record["matcher"] = std::string(*entry.matcher);
  return "sha256:" + system::sha256_hex(system::json_text(record));
}

}  // namespace

std::vector<std::string> codex_hook_overrides(const std::optional<fs::path>& ipc_dir,
                                              const std::optional<CodexGuard>& guard) {
  const std::vector<HookEntry> entries = hook_entries(ipc_dir, guard);
  if (entries.empty()) return {};

  // Grouped by override key event in the order of first appearance.
  std::vector<std::pair<std::string_view, std::vector<const HookEntry*>>> groups;
  // Runs parallel to `entries` and keeps each hook's position for the state keys below.
  std::vector<std::size_t> index_in_group;
  for (const auto& entry : entries) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == entry.key_event; });
    if (it == groups.end()) it = groups.insert(groups.end(), {entry.key_event, {}});
    index_in_group.push_back(it->second.size());
    // The pointers stay valid because `entries` is complete and const by now.
    it->second.push_back(&entry);
  }

  std::vector<std::string> out;
  for (const auto& [event, members] : groups) {
    std::string text = "hooks." + std::string(event) + "=[";
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) text += ",";
      text += "{";
      if (members[i]->matcher) text += "matcher=" + toml_quote(*members[i]->matcher) + ",";
      text += "hooks=[{type=\"command\",command=" + toml_quote(members[i]->command) + "}]}";
    }
    out.push_back(text + "]");
  }
  std::string state = "hooks.state={";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) state += ",";
    // The final 0 is the place in the inner `hooks` list, which holds one command each time. A
    // guard behind the status hook gets "/<session-flags>/config.toml:pre_tool_use:1:0".
    const std::string key = "/<session-flags>/config.toml:" + std::string(entries[i].codex_event) + ":" +
                            std::to_string(index_in_group[i]) + ":0";
    state += toml_quote(key) + "={trusted_hash=" + toml_quote(trusted_hash(entries[i])) + "}";
  }
  out.push_back(state + "}");
  return out;
}

}  // namespace bm::agent
