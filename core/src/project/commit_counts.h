#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "project/worktree_state.h"

namespace bm::project {

// One worktree to read for the sidebar.
struct WorktreeReadRequest {
  std::optional<std::uint64_t> change_number;  // of the background request; none in the foreground
  WorktreeProbe probe;
  // Present when only the commits need counting: the kept change count.
  std::optional<WorktreeState> kept_state;
};

struct CommitCounts {
  std::uint64_t behind = 0;
  std::uint64_t ahead = 0;
  bool operator==(const CommitCounts&) const = default;
};

// The commit counts kept under a comparison key; a key names both sides' commits, so a
// pair never goes stale.
std::optional<CommitCounts> cached_commit_counts(const std::string& key);
// Keeps a pair, first halving a cache of 256 or more by age.
void remember_commit_counts(const std::string& key, CommitCounts counts);
std::size_t commit_count_cache_size();
// Removes pairs stored at least `max_age` ago; a zero age empties the cache.
void trim_commit_counts(std::chrono::steady_clock::duration max_age);

// The two numbers `rev-list --left-right --count` prints: behind, then ahead.
std::optional<CommitCounts> parse_left_right_counts(std::string_view output);

// Counts the commits ahead and behind for a worktree whose change count still holds,
// else (or when counting fails) reads it fully. Never fails.
WorktreeState recount_commits(const std::filesystem::path& project_folder, const WorktreeReadRequest& request);

// One state per request, in request order, read by up to `scan_thread_limit` threads.
std::vector<WorktreeState> read_worktrees_parallel(const std::filesystem::path& project_folder,
                                                   const std::vector<WorktreeReadRequest>& requests);

}  // namespace bm::project
