#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace bm::hub {

// Whether a project's to do column needs its costly tidy: a fingerprint of HEAD and of
// the to do tickets, compared with the one saved in board-tidy.json after the last tidy.

// One to do ticket: its number and its `updated` time.
using TidyStamp = std::pair<std::uint64_t, double>;

struct TidyVerdict {
  enum class Kind { Empty, Fresh, Due };
  Kind kind = Kind::Empty;
  std::size_t count = 0;  // to do tickets
  std::string reason;     // only for Due
  bool operator==(const TidyVerdict&) const = default;
};

inline constexpr std::string_view kNoTidyYet = "no tidy was made yet";
inline constexpr std::string_view kToDoChanged = "the to do column changed since the last tidy";
inline constexpr std::string_view kCodeMoved = "the code moved since the last tidy";

// The "todo" issues of the hub, in the order the store reads them.
std::vector<TidyStamp> to_do_stamps(const std::filesystem::path& hub);
// HEAD's commit id in the project folder, or empty when git cannot tell.
std::string head_commit_id(const std::filesystem::path& project);
// "head <id>" and then ";<number>@<updated, 3 decimals>" per ticket by ascending number.
std::string tidy_fingerprint(std::string_view head, std::vector<TidyStamp> stamps);
// The saved fingerprint; none for a missing or malformed file.
std::optional<std::string> read_tidy_mark(const std::filesystem::path& hub);
// Saves the fingerprint through a temporary file renamed over board-tidy.json.
[[nodiscard]] std::expected<void, std::error_code> write_tidy_mark(const std::filesystem::path& hub,
                                                                   std::string_view fingerprint);
TidyVerdict tidy_verdict(std::string_view head, const std::vector<TidyStamp>& stamps,
                         const std::optional<std::string>& stored);

// `board-tidy --check`: logs and prints the verdict; true when a tidy is due.
bool board_tidy_check(const std::filesystem::path& project, const std::filesystem::path& hub, std::ostream& out);
// `board-tidy --mark`: saves the current fingerprint; true when it could not be written
// (the error goes to `err`).
bool board_tidy_mark(const std::filesystem::path& project, const std::filesystem::path& hub, std::ostream& out,
                     std::ostream& err);

}  // namespace bm::hub
