#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::git {

// One worktree as git lists it.
struct WorktreeEntry {
  std::string path;    // exactly as git printed it
  std::string branch;  // short branch name, empty when detached
  bool is_main = false;
};

// git's worktree list; nothing when git failed. Prunable linked worktrees are left out
// unless asked for.
std::optional<std::vector<WorktreeEntry>> list_worktrees_porcelain(const std::filesystem::path& dir,
                                                                   bool include_prunable);
// The worktrees the user should see, cached per repository while nothing the list
// depends on changed; the last good list when git fails.
std::vector<WorktreeEntry> list_worktrees(const std::filesystem::path& dir);
// A text that changes whenever the repository's worktree list may change.
std::string worktree_cache_stamp(const std::filesystem::path& common_dir);
// key_is_common: key_folder is the repository's common git folder.
std::vector<WorktreeEntry> filter_shown_worktrees(const std::vector<WorktreeEntry>& list,
                                                  const std::filesystem::path& dir,
                                                  const std::filesystem::path& key_folder, bool key_is_common);

// Whether a listed worktree is one the user should see: not gone, not inside a git
// folder, not a scratch or temporary checkout, a merge stack or an idle pool slot.
bool worktree_is_shown(const std::optional<std::filesystem::path>& common_dir, std::string_view listing_folder,
                       const WorktreeEntry& entry);

// The folder as the repository's worktree list writes it, else its canonical text.
std::string registered_worktree_path(const std::filesystem::path& repo, const std::filesystem::path& folder);
// Whether the folder is a linked worktree of this repository.
bool is_own_linked_worktree(const std::filesystem::path& repo, const std::filesystem::path& folder);
// A linked worktree's branch read from its files.
std::optional<std::string> worktree_branch_from_files(const std::filesystem::path& dir);
// When dir is a submodule checkout, brings it to the commit its superproject records.
bool sync_submodule_checkout(const std::filesystem::path& dir);
// Empties every git cache of the process.
void clear_git_caches();

}  // namespace bm::git
