#pragma once
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace bm::system {

// The app log shared by both programs: `logs/brindlemor.log` in the data folder,
// rotated once to `brindlemor.1.log` near 5,000,000 bytes. Logging never fails
// towards the caller; a line that cannot be written is lost.

// Appends one line "<local time> <pid> <tag>: <message>". Line breaks become blanks and
// other control bytes are written as "\xNN", so no outside text reaches the file raw.
void log_line(std::string_view tag, std::string_view message);
// One line per message, all appended with a single write.
void log_lines(std::string_view tag, std::span<const std::string> messages);
// Appends the line only the first time (tag, key) is seen in this process.
bool log_once(std::string_view tag, std::string_view key, std::string_view message);
// The finished line, line feed included.
std::string format_log_line(std::string_view tag, std::string_view message);
// Appends finished lines to the current log file, rotating it when due.
void append_log_file(std::string_view bytes);
// The log folder.
std::filesystem::path log_dir();

}  // namespace bm::system
