// Untracked files are the slow part of a status, so the sidebar's look leaves them out and
// two background workers count them afterwards, keeping an answer only while it still
// belongs to the latest look at the worktree.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "project/worktree_state.h"

namespace bm::project {

struct UntrackedJob {
  std::string folder;               // the worktree: key of its kept state and git's folder
  WorktreeSignature fingerprint;    // the worktree's files at the look
  SteadyTime requested_at;          // when the look started
  bool with_branch = false;         // the look compared with the upstream
  std::filesystem::path hook_argument;  // handed to the sidebar's change hook
};

// Queues a job and wakes a worker; the first job starts the two workers.
void queue_untracked_count(UntrackedJob job);

// Jobs queued and not yet finished.
std::size_t pending_untracked_jobs();
// Waits until no job is pending or the time passes; true when none is.
bool wait_for_untracked_counts(std::chrono::milliseconds limit);

// The status lines of a counting status: every non-empty line, without the "# " branch
// headers when the status was asked with branch information.
std::size_t count_status_lines(std::string_view output, bool with_branch);

}  // namespace bm::project
