// Reading the app log back: a bounded tail of a log file and the lines of one tag or the
// error lines in it. Readers take no lock and turn every failure into an empty result.
#pragma once
#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::system {

inline constexpr std::size_t kKeepAll = std::numeric_limits<std::size_t>::max();

// The last `max_bytes` of the file from a line start, invalid UTF-8 replaced; empty when
// the file cannot be read or the tail holds no whole line.
std::string read_file_tail(const std::filesystem::path& path, std::size_t max_bytes);

struct LogLine {
  std::string_view tag;
  std::string_view message;  // trimmed
};
// "<date> <time> <pid> <tag>: <message>" read back; nothing for any other line.
std::optional<LogLine> parse_log_line(std::string_view line);

// The messages of the tail's lines with exactly this tag, in file order, the last `keep`.
std::vector<std::string> log_messages_for_tag(const std::filesystem::path& path, std::string_view tag,
                                              std::size_t max_bytes, std::size_t keep = kKeepAll);
// A panic anywhere, or an error the user interface printed.
bool is_error_log_line(std::string_view tag, std::string_view message);
// The tail's whole lines that are error lines, in file order, the last `keep`.
std::vector<std::string> log_error_lines(const std::filesystem::path& path, std::size_t max_bytes,
                                         std::size_t keep = kKeepAll);

// The recent update lines of both app logs (the newest 40, older file first) and the
// tail of the update build's own log, for copying after a failed update.
std::string update_failure_log(const std::filesystem::path& data);
// Up to 8 memory lines of the given date within ten minutes of the given "HH:MM" time,
// the nearest ones, in time order, each as its time field, a blank and its text.
std::vector<std::string> memory_log_near(const std::filesystem::path& data, std::string_view date,
                                         std::string_view time);

}  // namespace bm::system
