#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::agent {

// The engine state files are shared with the companion program, which writes them the
// same way: the whole text goes to "<name>.<pid>" beside the target, then a rename puts
// it in place, so a reader sees the old or the new file. Missing folders are created.
// The error is the system's text.
[[nodiscard]] std::expected<void, std::string> replace_state_file(const std::filesystem::path& target, std::string_view text);

// The whole file as text, or nothing when it cannot be read.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// Unix seconds with the fraction, 0 when the clock reads before 1970.
double unix_now();

// Seconds between the Unix epoch and 2001-01-01T00:00:00Z.
inline constexpr double kEpoch2001 = 978307200.0;

}  // namespace bm::agent
