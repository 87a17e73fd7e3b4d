#pragma once
#include <dirent.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace bm::system {

// Listings for the clean-up code: they never fail, come in a stable order, and never
// follow a symbolic link out of the folder being cleaned.

// The full paths of the folder's entries, sorted component by component; an entry that
// cannot be read is left out, a folder that cannot be opened gives nothing.
std::vector<std::filesystem::path> list_dir_sorted(const std::filesystem::path& folder);
// Those entries that are folders themselves, judged without following links.
std::vector<std::filesystem::path> list_subdirs_sorted(const std::filesystem::path& folder);
// The real folders of an opened worktrees listing, in the system's order: names that do
// not begin with a dot, and ".pool". Links, files and other entries never qualify.
void worktree_folder_entries(DIR* listing, const std::filesystem::path& folder,
                             const std::function<void(const std::filesystem::path&)>& yield);

}  // namespace bm::system
