#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace bm::git {

// Repository key (plain path text of its top folder) → file path → review hash, both
// maps in byte order. Kept in review-marks.json of the marks folder (the data folder).
using ViewedMarks = std::map<std::string, std::map<std::string, std::string>>;

// Held across every read-modify-write of the marks file, here and by the change review.
std::mutex& viewed_marks_mutex();

// The marks of the folder's review-marks.json; empty when it is missing or not exactly
// one JSON object of objects of strings.
ViewedMarks read_viewed_marks(const std::filesystem::path& folder);

// Writes the marks, without repositories that hold no marks and without repositories
// other than the current one whose folder is gone. Failures are logged only.
void write_viewed_marks(const std::filesystem::path& folder, ViewedMarks marks, const std::string& current_key);

// Sets (hash present and not empty) or clears the mark of a file in the repository
// holding dir. The error is "not a repository"; a failed write still counts as done.
[[nodiscard]] std::expected<void, std::string> set_viewed_mark(const std::filesystem::path& marks_folder,
                                                 const std::filesystem::path& dir, const std::string& path,
                                                 const std::optional<std::string>& hash);

}  // namespace bm::git
