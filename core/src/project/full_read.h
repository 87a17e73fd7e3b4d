#pragma once
#include <cstddef>
#include <filesystem>

#include "project/commit_counts.h"

namespace bm::project {

// The full read of one worktree: git status under a time limit, then the commits ahead
// and behind, within a place of the state scan gate; the results are kept in the
// worktree state and commit count caches. With the gate busy past its wait, answers
// from what is known without running git. Never fails.
WorktreeState read_worktree_state_full(const std::filesystem::path& project_folder, std::size_t scan_limit,
                                       const WorktreeReadRequest& request);

// Tracked and untracked entries of `git status --porcelain -z` output.
StatusCounts count_status_entries(std::string_view porcelain_z);

}  // namespace bm::project
