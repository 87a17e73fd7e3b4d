// The hook settings that make an agent tool keep its activity in the session's IPC
// folder: "asking", "working" or "finished", who asked, and why a turn failed.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::agent {

// The path single-quoted for a POSIX shell.
std::string shell_quote(std::string_view text);
// [{"hooks":[{"type":"command","command":<command>}]}]
Json command_hook_entry(std::string_view command);
// {"hooks": {<event>: [groups], ...}} for the IPC folder.
Json activity_hooks_settings(const std::filesystem::path& ipc_dir);
// Turns the built-in diff panes off in Claude settings (they narrow the transcript).
void disable_diff_plugin(Json& settings);

}  // namespace bm::agent
