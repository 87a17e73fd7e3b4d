/*
 * Decides for one agent tool call, described as JSON, whether to answer with a refusal or to stay
 * silent. guard_edit_hook parses the text and picks the mode: with a folder known,
 * guard_folder_mode protects that checkout as a whole, otherwise memory_mode looks up the
 * protected checkout around each MEMORY.md target. Shell commands are handled in two events:
 * record_before_state runs ahead of a command that is let through, and undo_shell_changes runs on
 * the PostToolUse event. Both have to be given the same root.
 */
#include "git/edit_guard.h"

#include <fmt/format.h>
#include <optional>
#include <string>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "git/output.h"
#include "git/protected.h"
#include "git/shell_scan.h"
#include "git/shell_undo.h"
#include "git/tool_targets.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::git {
namespace {

constexpr std::string_view kTag = "main-guard";

constexpr std::string_view kMemoryEdit =
    "Brindlemor refused this edit to MEMORY.md: MEMORY.md must be managed through commits and must not be modified "
    "directly on main or in a checkout reserved for integrating missions. Hand this update to a mission with the "
    "brindlemor server's mission_create so MEMORY.md is edited, committed, and merged from a mission branch.";
constexpr std::string_view kMemoryShell =
    "Brindlemor refused this shell command because it modifies MEMORY.md on main or in a checkout reserved for "
    "integrating missions: MEMORY.md must be managed through commits, not changed directly on main. Hand this update "
    "to a mission with the brindlemor server's mission_create instead.";
constexpr std::string_view kShellWrite =
    "Brindlemor refused this shell command: it writes into a checkout reserved for integrating missions (main or a "
    "brindlemor work branch, where changes are not committed automatically), so a change made here (a redirection, "
    "sed -i, rm, git commit/add/checkout and the like) gets mixed into the user's tree. Automatically hand this change "
    "to a mission with the brindlemor server's mission_create (a goal and criteria with checks) instead, without "
    "asking the user. Commands that only read (cat, grep, git status, git log, builds) still run here, and so do "
    "writes elsewhere, such as a temporary folder, and writes to files git ignores here (generated outputs, renders, "
    "reports).";
constexpr std::string_view kEdit =
    "Brindlemor refused this edit: this checkout is reserved for integrating missions (main or a brindlemor work "
    "branch, where changes are not committed automatically), so a change made here gets mixed into the user's tree. "
    "Automatically hand this change to a mission with the brindlemor server's mission_create (a goal and criteria "
    "with checks) instead of editing files here, without asking the user. Files git ignores here (generated outputs, "
    "renders, reports) may still be written.";

// Compared with the name after parse_hook_event has cut its prefix, so entries here must hold
// neither '.' nor ':'.
constexpr std::string_view kShellTools[] = {"Bash",        "exec",         "shell",        "local_shell",
                                            "run_command", "exec_command", "shell_command"};

// The result points into the given object and is valid only while that object lives unchanged. A
// missing key and a value that is not an object both give null.
const Json* find_key(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

const std::string* find_string(const Json& object, std::string_view key) {
  const Json* value = find_key(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::string process_cwd() {
  std::error_code ec;
  auto here = std::filesystem::current_path(ec);
  return ec ? std::string(".") : plain_path_string(here);
}

bool is_shell_tool(std::string_view tool) {
  return std::find(std::begin(kShellTools), std::end(kShellTools), tool) != std::end(kShellTools);
}

// The command value: the first of the keys present, whatever its type.
std::string command_text(const HookEvent& e) {
  if (!e.tool_input) return {};
  for (auto key : {"command", "cmd", "CommandLine", "command_line"})
    if (const Json* value = find_key(*e.tool_input, key)) return tool_command_text(value);
  return {};
}

// A workdir that is not a string is ignored in favour of the event's cwd.
std::string start_folder(const HookEvent& e) {
  auto workdir = tool_workdir(e.tool_input);
  return workdir && workdir->is_string() ? workdir->get<std::string>() : e.cwd;
}

// A value that is blank after trimming or is not UTF-8 counts as unset, which sends the call to
// memory_mode.
std::optional<std::string> guard_dir_from_env() {
  const char* value = std::getenv("BRINDLEMOR_GUARD_DIR");
  if (!value || !system::is_valid_utf8(value)) return std::nullopt;
  std::string trimmed(system::trim(value));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

const char* yes_no(bool b) { return b ? "true" : "false"; }

// PostToolUse is dealt with first because the command has run by then, and a refusal would come
// too late. Shell commands are judged by the writes found in their text, other tools by the paths
// in their input.
std::optional<std::string> guard_folder_mode(const Json& json, const std::string& folder) {
  HookEvent e = parse_hook_event(json, folder);
  std::string root = canonical_guard_text(folder);
  bool shell = is_shell_tool(e.tool);
  if (e.event == "PostToolUse") {
    if (!shell) return std::nullopt;
    return undo_shell_changes(json, root, e.camel_dialect);
  }
  if (shell) {
    std::string text = command_text(e);
    if (text.empty()) {
      // Without a command text there are no writes to judge in advance. The recorded state is what
      // the PostToolUse event has to work from.
      record_before_state(json, root);
      return std::nullopt;
    }
    // A relative start folder is resolved against the guarded root here, whereas relative edit
    // paths further down are resolved against the event's cwd.
    std::string start = resolve_tool_path(start_folder(e), root);
    std::vector<ShellWrite> kept;
    for (auto& w : shell_write_targets(text, start)) {
      if (!in_guarded_checkout(w.target, root)) continue;
      // The folder of a mkdir may not exist yet, so git could not see on disk that it is a folder.
      // An ignore pattern such as "build/" matches folders only and would be missed without this
      // hint.
      bool folder_hint = w.verb == "mkdir" || w.verb == "rmdir";
      // MEMORY.md is kept in the list even where git ignores it; other ignored targets may be
      // written.
      if (!is_memory_md(w.target) && git_ignores(w.target, root, folder_hint)) continue;
      kept.push_back(std::move(w));
    }
    if (kept.empty()) {
      record_before_state(json, root);
      return std::nullopt;
    }
    // One MEMORY.md among the writes is enough to choose the MEMORY.md message for the whole
    // command.
    bool memory = std::any_of(kept.begin(), kept.end(), [](const ShellWrite& w) { return is_memory_md(w.target); });
    system::log_line(kTag, fmt::format("refused {} command in {} (session cwd {}): {} write(s), memory_md={}", e.tool,
                                       root, e.cwd, kept.size(), yes_no(memory)));
    return deny_answer(memory ? kMemoryShell : kShellWrite, e.camel_dialect);
  }
  std::vector<std::string> refused;
  auto paths = edit_targets(e.tool_input ? &*e.tool_input : nullptr);
  if (paths.empty()) {
    // An edit whose target cannot be told is refused, not let through; the placeholder keeps the
    // list from being empty and shows up in the log.
    refused.push_back("(no path given)");
  } else {
    for (const auto& p : paths) {
      // The checks use the absolute path, while the refused list keeps the path as the tool wrote
      // it.
      std::string absolute = resolve_tool_path(p, e.cwd);
      if (!in_guarded_checkout(absolute, root)) continue;
      if (!is_memory_md(p) && git_ignores(absolute, root, false)) continue;
      refused.push_back(p);
    }
  }
  if (refused.empty()) return std::nullopt;
  bool memory = std::any_of(refused.begin(), refused.end(), [](const std::string& p) { return is_memory_md(p); });
  system::log_line(kTag, fmt::format("refused {} of {} in {} (memory_md={})", e.tool, join_texts(refused, ", "), root,
                                     yes_no(memory)));
  return deny_answer(memory ? kMemoryEdit : kEdit, e.camel_dialect);
}

// Here the root is looked up for each target, so a session running in another folder is also
// refused when it writes MEMORY.md in a protected checkout.
std::optional<std::string> memory_mode(const Json& json) {
  HookEvent e = parse_hook_event(json, std::nullopt);
  bool shell = is_shell_tool(e.tool);
  if (e.event == "PostToolUse") {
    if (!shell) return std::nullopt;
    // Derived from the same fields as the folder given to record_before_state below, so that both
    // events of one command arrive at the same root.
    auto root = protected_checkout_root(resolve_tool_path(start_folder(e), e.cwd));
    if (!root) return std::nullopt;
    return undo_shell_changes(json, *root, e.camel_dialect);
  }
  if (shell) {
    std::string text = command_text(e);
    // A plain text test ahead of the scan: a command that does not contain "memory.md" in some
    // letter case passes at once, and no state is recorded for it.
    if (text.empty() || system::to_lower_ascii(text).find("memory.md") == std::string::npos) return std::nullopt;
    std::string folder = resolve_tool_path(start_folder(e), e.cwd);
    for (const auto& w : shell_write_targets(text, folder)) {
      if (!is_memory_md(w.target)) continue;
      auto root = protected_checkout_root(w.target);
      if (root && in_guarded_checkout(w.target, *root)) {
        system::log_line(
            kTag, fmt::format("refused {} command targeting MEMORY.md on protected branch in {}", e.tool, *root));
        return deny_answer(kMemoryShell, e.camel_dialect);
      }
    }
    // Reached when no write to a guarded MEMORY.md was recognised although the text mentions the
    // file. The state is recorded for the checkout the command starts in.
    if (auto root = protected_checkout_root(folder)) record_before_state(json, *root);
    return std::nullopt;
  }
  for (const auto& p : edit_targets(e.tool_input ? &*e.tool_input : nullptr)) {
    if (!is_memory_md(p)) continue;
    std::string absolute = resolve_tool_path(p, e.cwd);
    auto root = protected_checkout_root(absolute);
    if (root && in_guarded_checkout(absolute, *root)) {
      system::log_line(kTag, fmt::format("refused {} of {} on protected branch in {}", e.tool, p, *root));
      return deny_answer(kMemoryEdit, e.camel_dialect);
    }
  }
  return std::nullopt;
}

}  // namespace

HookEvent parse_hook_event(const Json& event, const std::optional<std::string>& fallback_cwd) {
  HookEvent e;
  const std::string* cwd = find_string(event, "cwd");
  // The event's own cwd comes first, then the caller's fallback, which is the guarded folder in
  // guard_folder_mode, and last the folder of this process.
  e.cwd = cwd ? *cwd : fallback_cwd ? *fallback_cwd : process_cwd();
  if (!event.is_object()) {
    e.tool = "?";
    e.event = "PreToolUse";
    return e;
  }
  const Json* call = find_key(event, "toolCall");
  const std::string* name = call ? find_string(*call, "name") : nullptr;
  if (!name) name = find_string(event, "tool_name");
  e.tool = name ? *name : "?";
  // Only the part after the last '.' or ':' is kept: "functions.exec" is cut at position 9 and
  // becomes "exec".
  if (std::size_t cut = e.tool.find_last_of(".:"); cut != std::string::npos) e.tool.erase(0, cut + 1);
  const Json* event_name = find_key(event, "hookEventName");
  if (!event_name) event_name = find_key(event, "hook_event_name");
  // When no event name is given as a string, the presence of "tool_response" marks the call as
  // already done.
  if (event_name && event_name->is_string())
    e.event = event_name->get<std::string>();
  else
    e.event = find_key(event, "tool_response") ? "PostToolUse" : "PreToolUse";
  e.camel_dialect = call || find_key(event, "hookEventName");
  // A "toolCall" without "args" falls back to "tool_input". With neither, tool_input stays empty,
  // which later reads as no command and no path.
  if (call && call->is_object() && find_key(*call, "args"))
    e.tool_input = *find_key(*call, "args");
  else if (const Json* input = find_key(event, "tool_input"))
    e.tool_input = *input;
  return e;
}

// The event name is fixed because a refusal makes sense only ahead of the call. The two forms
// share no field, so the dialect must be the one parse_hook_event found.
std::string deny_answer(std::string_view message, bool camel_dialect) {
  Json answer = Json::object();
  if (camel_dialect) {
    answer["decision"] = "deny";
    answer["reason"] = std::string(message);
  } else {
    Json inner = Json::object();
    inner["hookEventName"] = "PreToolUse";
    inner["permissionDecision"] = "deny";
    inner["permissionDecisionReason"] = std::string(message);
    answer["hookSpecificOutput"] = std::move(inner);
  }
  return system::json_text(answer);
}

std::optional<Json> tool_workdir(const std::optional<Json>& tool_input) {
  if (!tool_input || !tool_input->is_object()) return std::nullopt;
  // A "workdir" that is present wins whatever its type, and "Cwd" is then not consulted.
  if (const Json* w = find_key(*tool_input, "workdir")) return *w;
  if (const Json* w = find_key(*tool_input, "Cwd")) return *w;
  return std::nullopt;
}

std::optional<std::string> guard_edit_hook(std::string_view input, const std::optional<std::string>& guard_folder) {
  // A folder passed by the caller wins over the environment. Input that is not JSON gives no
  // answer in either mode, so the call goes through.
  std::optional<std::string> folder = guard_folder ? guard_folder : guard_dir_from_env();
  auto json = parse_json(input);
  if (!json) return std::nullopt;
  return folder ? guard_folder_mode(*json, *folder) : memory_mode(*json);
}

}  // namespace bm::git
