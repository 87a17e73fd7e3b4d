// Answers typed for the agents of automatic missions, which nobody watches, and the two
// small state files of a session folder that the asking flow reads.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "agent/screen_question.h"

namespace bm::agent {

// The answer to type for the question when no user is there; none for a question meant
// for the user ("[Required info]"), a yes/no question without options and a folder-trust
// question without options.
std::optional<QuestionAnswer> auto_answer_for(const ScreenQuestion& question);

// The session's record names a hub and a mission that is active and neither merged nor
// finished.
bool is_automatic_session(const std::filesystem::path& data, std::string_view id);

// The session's `ipc/activity` reads "asking".
bool session_is_asking(const std::filesystem::path& session_folder);

// Columns and rows from the session's `size` file, else 120 by 32.
std::pair<std::uint16_t, std::uint16_t> terminal_size(const std::filesystem::path& session_folder);

}  // namespace bm::agent
