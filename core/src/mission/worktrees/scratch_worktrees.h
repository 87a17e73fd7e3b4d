#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace bm::mission {

// Who made a short-lived scratch worktree, read from its folder name.
struct ScratchWorktreeOwner {
  std::optional<std::int32_t> pid;                     // none when the name carries no usable id
  std::optional<std::filesystem::path> scratch_folder;  // the folder around a "wt" worktree
};

// Nothing when the path is not a scratch worktree of this program.
std::optional<ScratchWorktreeOwner> scratch_worktree_owner(const std::filesystem::path& worktree);
// "p" and a positive number, up to the first "-" or the end.
std::optional<std::int32_t> pid_after_p(std::string_view text);
// A positive number up to the first "-" (or the whole text).
std::optional<std::int32_t> pid_before_dash(std::string_view text);

// Removes the repository's scratch worktrees whose owner process no longer runs (or is
// unknown); the number found stale. Never fails.
std::size_t prune_scratch_worktrees(const std::filesystem::path& repo);

// Removes the folder with everything in it when it is there; errors are ignored.
void remove_folder_if_present(const std::filesystem::path& path);

}  // namespace bm::mission
