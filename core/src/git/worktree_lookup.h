// Which checkout really holds a branch or a folder, read from git's worktree list and
// from a pool slot's own files.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bm::git {

struct BranchWorktree {
  std::filesystem::path folder;
  std::string branch;
};

// The first linked worktree (never the main checkout) with the branch checked out.
std::optional<BranchWorktree> find_worktree_by_branch(const std::filesystem::path& project, std::string_view branch);
// The listed worktree that names the same place as the folder, else the folder itself.
std::filesystem::path worktree_for_folder(const std::filesystem::path& project, const std::filesystem::path& folder);
// The branch a pool slot's HEAD names ("ref: refs/heads/<branch>"); none when detached.
std::optional<std::string> pool_slot_branch(const std::filesystem::path& folder);

}  // namespace bm::git
