#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/mission_record.h"
#include "mission/hub_context.h"
#include "mission/merging/merge_lock.h"
#include "mission/merging/merge_outcome.h"
#include "project/mission_holders.h"

namespace bm::mission {

using WorktreeHold = std::unique_ptr<project::HeldMission>;

// This process works on the mission's worktree while the hold lives.
WorktreeHold hold_mission_worktree(const hub::Mission& mission);
// Before the merged-tree check: the merge is written on the mission (`mergedCommit`,
// `cleanupPid`, `cleanupAt`) under a hold, so a process that ends during the check
// leaves a known landing behind. A failed save is only logged.
WorktreeHold keep_merge_commit(const Hub& hub, hub::Mission& mission, const std::string& merged);

// The files the merge commit changed against its first parent.
std::vector<std::string> merge_changed_files(const std::filesystem::path& base, const std::string& merged);

// What removing a merged mission's worktree needs, possibly on another thread.
struct CleanupJob {
  Hub hub;
  std::filesystem::path worktree;
  std::optional<std::string> branch;
  std::filesystem::path base;
  std::int64_t mission_id = 0;
};
// Retires the worktree and deletes the mission's branch.
void clean_up_merged_worktree(const CleanupJob& job);

// Everything a landed merge still needs from the merge that made it.
struct LandedMerge {
  std::filesystem::path base;  // the base checkout
  std::string base_branch;
  std::string merged;   // the merged commit
  std::string message;  // the merge commit's message
  std::optional<std::string> ticket;
  std::optional<MergeLockHeld> lock;  // released before the slow work
  WorktreeHold hold;                         // taken by the merged-tree check, if any
};

// After the merged-tree check let the merge stand: release the lock, run the caller's
// callback, push, claim and hand off the clean-up, mark the mission merged and start the
// follow-up work. Gives `Merged`, or `NotMerged` when the mission could not be saved.
MergeOutcome settle_landed_merge(const Hub& hub, hub::Mission mission, LandedMerge landed,
                                 const std::function<void()>& after_merge);

}  // namespace bm::mission
