#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "git/git_failure.h"
#include "hub/mission_record.h"
#include "mission/hub_context.h"

namespace bm::mission {

// The folder where the base branch is checked out for a merge: the preferred folder when
// it has the branch, else a worktree of the project on it, else a merge worktree made
// for it in the project's worktree folder.
[[nodiscard]] std::expected<std::filesystem::path, git::GitFailure> base_checkout_for_merge(const Hub& hub,
                                                                              const std::filesystem::path& preferred,
                                                                              const std::string& base_branch);

// Keeps the project's worktree folder out of the project's git status when it lies
// inside the project (one line in the repository's info/exclude).
void exclude_merge_worktrees(const Hub& hub);

// The commit the mission's branch points at in the repository; empty without a branch
// or when the branch is gone.
std::string mission_branch_tip(const std::filesystem::path& repo, const hub::Mission& mission);

}  // namespace bm::mission
