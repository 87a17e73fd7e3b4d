// Which folder a desk command acts in: the project's own folder, or one of its git
// worktrees when the window names one.
#pragma once
#include <filesystem>
#include <string_view>

namespace bm::project {

// The project folder, or the first of its repository's worktrees that is the same path
// as `worktree` (as git lists it); an empty or unknown worktree gives the project folder.
std::filesystem::path work_folder_among_worktrees(const std::filesystem::path& project_folder,
                                                  std::string_view worktree);

}  // namespace bm::project
