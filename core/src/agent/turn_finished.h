// Whether a session's agent has finished its turn, from the activity its hooks record and
// the tool's own transcript; and the agent's last reply in that transcript.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::agent {

// True unless a live session's turn can be shown to go on (or cannot be examined).
bool session_conversation_finished(const std::filesystem::path& data, std::string_view id);
bool conversation_finished_for(const std::filesystem::path& folder, const Json& record, std::chrono::nanoseconds quiet);
bool session_turn_finished(const std::filesystem::path& folder, const std::filesystem::path& transcript,
                           std::chrono::nanoseconds quiet);
// Judged from the transcript's last 256 KiB; the four tools' forms are told apart by
// their records.
bool transcript_turn_finished(const std::filesystem::path& transcript);
// Left unchanged for at least the duration (a time in the future never is).
bool file_quiet_for(const std::filesystem::path& path, std::chrono::nanoseconds duration);
// The agent's last reply, line feeds as CR LF for the terminal.
std::optional<std::string> transcript_last_reply(const std::filesystem::path& transcript);

}  // namespace bm::agent
