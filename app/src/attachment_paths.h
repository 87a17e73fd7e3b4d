#pragma once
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

}  // namespace bm::app
