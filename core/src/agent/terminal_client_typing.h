// Typing a request into an agent's terminal as a user would, and the small session
// record touches that go with delivering requests.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace bm::agent {

// Sends bytes to the session's terminal as keyboard input.
using InputSender = std::function<std::expected<void, std::string>(std::string_view bytes)>;

// The text with control and escape sequences dropped, folded into one trimmed line.
std::string one_line_request(std::string_view text);
// How far a typed request got: nothing, its line, or its line and Enter.
enum class TypedPart { nothing, line, all };

// The line, half a second's pause, then Enter; the sender's first error as it is. Starts
// after `done` (a request whose line is in already gets only its Enter) and notes in it
// how far it got.
[[nodiscard]] std::expected<void, std::string> type_request(std::string_view session_id, std::string_view text,
                                              const InputSender& send, TypedPart* done = nullptr);

// Sets the record's "lastActive" to now; unreadable records are left alone.
void touch_session_activity(const std::filesystem::path& data, std::string_view id);
std::optional<std::string> session_author(const std::filesystem::path& data, std::string_view id);
// Whether the author started a session less than `window` seconds ago.
bool recent_session_of_author(const std::filesystem::path& data, std::string_view author, double window);

}  // namespace bm::agent
