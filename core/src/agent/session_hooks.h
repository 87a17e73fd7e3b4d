// The hook settings that make an agent tool keep its activity in the session's IPC
// folder: "asking", "working" or "finished", who asked, and why a turn failed.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::agent {

// [{"hooks":[{"type":"command","command":<command>}]}]
Json command_hook_entry(std::string_view command);
// {"hooks": {<event>: [groups], ...}} for the IPC folder.
Json activity_hooks_settings(const std::filesystem::path& ipc_dir);
// Turns the built-in diff panes off in Claude settings (they narrow the transcript).
void disable_diff_plugin(Json& settings);

// The transcript a Claude hook last reported in the IPC folder (`stop.json` or
// `session.json`, the one written later; `session.json` on equal or unknown times).
struct HookTranscript {
  std::string path;
  std::optional<std::chrono::system_clock::time_point> modified;
};
std::optional<HookTranscript> last_session_file_time(const std::filesystem::path& ipc_dir);

}  // namespace bm::agent
