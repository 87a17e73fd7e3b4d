#pragma once
// The porcelain worktree list built from the repository's worktrees folder, the stamp of
// every file that list depends on, and the test that a prune has nothing to do.
#include <optional>
#include <string>
#include <vector>

#include "git/config_text.h"
#include "git/repo_discovery.h"

namespace bm::git {

// Appends the HEAD stamp of an admin folder: HEAD's file stamp, its text, the file
// stamp of the loose ref it names, "|".
void head_stamp(const std::string& common_dir, const std::string& admin_dir, std::string& out);
// 64 lower-case hex digits that change whenever the worktree list may change.
std::string worktree_list_stamp(const std::string& common_dir);
// Empties what the stamp keeps: the small files' texts and the worktrees folders' names.
void clear_worktree_stamp_memory();
// "HEAD {}\ndetached\n" or "HEAD {}\nbranch {}\n", or nothing.
std::optional<std::string> worktree_head_lines(const RepoLayout& layout, const std::string& admin_dir);
// The whole "worktree list --porcelain" text, or nothing.
std::optional<std::string> worktree_list_porcelain(const RepoLayout& layout, const std::vector<ConfigEntry>& entries);
bool nothing_to_prune(const RepoLayout& layout);

}  // namespace bm::git
