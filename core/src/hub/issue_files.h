#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bm::hub {

// The private area {data}/tmp/issue-files: the program's own copies of files attached
// to issues, one folder per issue under a folder per hub, and `staged` for files dropped
// on an issue form before the issue exists. Folders are 0700, files 0600.

inline constexpr std::uint64_t kMaxIssueFileBytes = 52'428'800;

std::filesystem::path issue_files_root();
std::filesystem::path staged_issue_files_dir();
std::filesystem::path hub_issue_files_dir(const std::filesystem::path& hub);
std::filesystem::path issue_files_dir(const std::filesystem::path& hub, std::int64_t number);

// The last component of a given name made safe to store ("file" when nothing is left).
std::string sanitize_attachment_name(std::string_view name);

// Creates the folder and every level above it inside the area, each private; refuses a
// path outside the area.
[[nodiscard]] std::expected<std::filesystem::path, std::string> ensure_issue_files_subdir(const std::filesystem::path& path);

// Keeps a file dropped on a new issue form until the issue is saved.
[[nodiscard]] std::expected<std::filesystem::path, std::string> stage_dropped_file(std::string_view file_name,
                                                                      std::string_view content);

// Removes the issue's copies; never fails the caller.
void remove_issue_files(const std::filesystem::path& hub, std::int64_t number);

// Removes the copies of issues that are done or gone, and staged files older than a day.
void sweep_issue_files(const std::filesystem::path& hub);

}  // namespace bm::hub
