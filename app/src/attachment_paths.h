#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bm::app {

// Files the user chose in the attachment picker, so a later attachment check may take
// them although they lie outside the project and the staging folder. Process-wide,
// in memory only: the newest 256 distinct regular files, by canonical path.
void remember_picked_files(std::span<const std::filesystem::path> paths);

// The attachment paths sent with a new issue or mission that may be stored: regular
// files (no symbolic links) whose canonical path lies in the staging folder or the
// project folder, or that the user picked. Refusals are logged under "issue".
std::vector<std::filesystem::path> accepted_attachment_paths(std::span<const std::string> paths,
                                                             const std::optional<std::filesystem::path>& project);

// What the open-attachment command may hand to the desktop's opener for a file of an
// issue: the file, its folder when the file must not be opened itself, or none for a
// path outside the issue's own folders.
std::optional<std::string> attachment_open_target(const std::filesystem::path& data, const std::filesystem::path& hub,
                                                  std::int64_t issue, const std::filesystem::path& path);

// The path as text without the verbatim prefixes of long Windows paths.
std::string plain_path_text(const std::filesystem::path& path);

}  // namespace bm::app
