// The guard behind the agent tools' hooks: refuses edits and shell commands that would
// write into a checkout reserved for integrating missions, and puts back what a shell
// command changed there anyway. Without a guarded folder only MEMORY.md on a main
// branch is guarded.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::git {

// One tool call as the hook describes it, in either dialect.
struct HookEvent {
  std::string cwd;
  std::string tool;
  std::string event;
  bool camel_dialect = false;  // "toolCall"/"hookEventName" events, answered in their form
  std::optional<Json> tool_input;
};

// The hook's answer to print, or none to let the call through. Never fails.
std::optional<std::string> guard_edit_hook(std::string_view input, const std::optional<std::string>& guard_folder);
HookEvent parse_hook_event(const Json& event, const std::optional<std::string>& fallback_cwd);
// The refusal before a tool call in the caller's dialect.
std::string deny_answer(std::string_view message, bool camel_dialect);
// The tool input's "workdir", else its "Cwd".
std::optional<Json> tool_workdir(const std::optional<Json>& tool_input);

}  // namespace bm::git
