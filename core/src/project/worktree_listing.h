// What the desk shows of a worktree besides one file's content: its file tree, the
// names the search looks through, the label above the search box and one file's diff.
#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "project/worktree_paths.h"

namespace bm::project {

// The pane's form of the tree listing: relative paths with "/", every folder on the way
// ending in "/", a submodule in "//" with its own entries below it; sorted. Never fails.
std::vector<std::string> list_worktree_files(const std::filesystem::path& folder, std::size_t limit);

// The folder's file paths for the search: git's tracked and untracked, not ignored files,
// or a bounded walk when git fails; sorted, without duplicates, at most `limit`.
std::vector<std::string> list_files_for_search(const std::filesystem::path& folder, std::size_t limit);

// The folder's name, or for a slot of the worktree pool (a folder in ".pool") the
// branch its HEAD names. Never fails.
std::string worktree_folder_label(const std::filesystem::path& folder);

// The path's diff against HEAD, the index or the work tree (the first that says
// something), else the file shown as added; cut at 64 KiB. The error is "Invalid file
// path." or a refusal word.
[[nodiscard]] std::expected<std::string, std::string> worktree_diff_text(const std::filesystem::path& folder,
                                                                        std::string_view path);

}  // namespace bm::project
