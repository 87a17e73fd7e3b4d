#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace bm::project {

// What the sidebar reads of a repository without starting git, over the git area's
// file readers, under the names the sidebar code uses.

// The git folder a checkout's `.git` file names (a relative path joined to the
// checkout); none when `.git` is no such file.
std::optional<std::filesystem::path> worktree_git_dir(const std::filesystem::path& worktree);
// The commit HEAD resolves to, from the loose ref or packed-refs; none when it does not.
std::optional<std::string> head_commit(const std::filesystem::path& worktree);
// Texts that change whenever HEAD or the compared side moves; none for a base name git
// would not take as a plain ref, or without a git folder.
std::optional<std::string> base_compare_key(const std::filesystem::path& worktree, const std::string& base);
std::optional<std::string> upstream_compare_key(const std::filesystem::path& worktree, const std::string& branch);
// "origin/main" when refs/remotes/origin/HEAD names a branch.
std::optional<std::string> origin_default_branch(const std::filesystem::path& repo);

}  // namespace bm::project
