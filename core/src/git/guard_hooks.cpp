/*
 * Builds the settings that make Claude Code run the companion before and after tool calls.
 * claude_guard_settings starts from an empty "hooks" object and passes it to add_guard_edit_hooks,
 * which also takes settings that already hold hooks. Both events run the one command line from
 * guard_edit_command.
 */
#include "git/guard_hooks.h"

#include "git/hook_files.h"
#include "git/output.h"
#include "system/json_writer.h"

namespace bm::git {
namespace fs = std::filesystem;

namespace {

Json hook_group(const char* matcher, const std::string& command) {
  Json hook = Json::object();
  hook["type"] = "command";
  hook["command"] = command;
  Json group = Json::object();
  group["matcher"] = matcher;
  group["hooks"] = Json::array({std::move(hook)});
  return group;
}

}  // namespace

std::string guard_edit_command(const fs::path& companion, const fs::path& folder) {
  return shell_quote(plain_path_string(companion)) + " guard-edit " + shell_quote(plain_path_string(folder));
}

void add_guard_edit_hooks(Json& settings, const fs::path& companion, const fs::path& folder) {
  if (!settings.is_object() || !settings.contains("hooks") || !settings["hooks"].is_object()) return;
  const std::string command = guard_edit_command(companion, folder);
  Json& hooks = settings["hooks"];
  auto append = [&](const char* event, const char* matcher) {
    // Groups already listed for the event stay in front of ours; an event whose value is not an
    // array is left alone.
    if (!hooks.contains(event)) hooks[event] = Json::array();
    if (hooks[event].is_array()) hooks[event].push_back(hook_group(matcher, command));
  };
  append("PreToolUse", "Edit|Write|MultiEdit|NotebookEdit|Bash");
  // The pattern takes a bare tool name or one after "." or ":", so "functions.exec" matches and
  // "execute" does not.
  append("PostToolUse", "(^|[.:])(Bash|shell|exec_command|local_shell|shell_command|exec)$");
}

std::string claude_guard_settings(const fs::path& companion, const fs::path& folder) {
  Json settings = Json::object();
  settings["hooks"] = Json::object();
  add_guard_edit_hooks(settings, companion, folder);
  return system::json_text(settings);
}

}  // namespace bm::git
