// Each agent session owns `sessions/<id>` in the data folder; `meta.json` there is the
// only place that remembers what the session is for across restarts.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::agent {

// Seconds between 1970-01-01 and 2001-01-01, the epoch of session times.
inline constexpr double kSince2001Offset = 978307200.0;

// The current time as seconds since 2001-01-01 00:00:00 UTC; a clock before 1970
// counts as Unix time 0.
double now_since_2001();
// A session time as JSON: the number, or null when it is not finite.
Json session_time_json(double seconds);

// 1 to 64 ASCII letters, digits, '-' and '_'.
bool is_session_id(std::string_view id);
// The session's folder, or "<quoted id> is no session id" before any path is built.
[[nodiscard]] std::expected<std::filesystem::path, std::string> session_dir(const std::filesystem::path& data, std::string_view id);
// `sock` in the session folder; nothing for a refused id.
std::optional<std::filesystem::path> session_socket_path(const std::filesystem::path& data, std::string_view id);

// The parsed `meta.json`, any JSON value; the system's text or "meta.json does not read: ...".
[[nodiscard]] std::expected<Json, std::string> read_session_meta(const std::filesystem::path& folder);
// A text field of a session record; empty when missing or not text.
std::string meta_text(const Json& meta, std::string_view key);
// Compact JSON written in place (the folder must exist).
[[nodiscard]] std::expected<void, std::string> write_session_meta(const std::filesystem::path& folder, const Json& value);

// "Claude 3F2A", "Terminal 0A7C" ("터미널" in a Korean interface) ...
std::string new_session_name(std::string_view engine);

// The ids named after "<data>/sessions/" in the text, in order of first mention.
std::vector<std::string> session_ids_in_text(std::string_view text, const std::vector<std::string>& data_folders);
// The path is the base or lies inside it (plain text comparison).
bool path_within(std::string_view path, std::string_view base);
std::string trim_trailing_separators(std::string_view text);

// The failure record an agent tool left in the session's IPC folder.
struct SessionFailure {
  std::string error;
  std::string details;
  bool operator==(const SessionFailure&) const = default;
};
// Takes `ipc/failure.json` (deleted before it is parsed, so it is taken once).
std::optional<SessionFailure> take_session_failure(const std::filesystem::path& folder);

}  // namespace bm::agent
