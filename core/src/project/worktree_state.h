#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "project/stamps.h"

namespace bm::project {

// One worktree's badge in the sidebar.
struct WorktreeState {
  std::string path;  // the worktree folder as git lists it
  std::string base;  // base branch of the mission working there; empty when none
  bool target = false;
  std::uint64_t changed = 0;
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  bool operator==(const WorktreeState&) const = default;
};

// What one look at a worktree's files gives, before any git process runs.
struct WorktreeProbe {
  bool has_git_folder = false;           // false: the index stamp is "no git folder"
  std::optional<FileStamp> index_stamp;  // of `index` in the git folder
  std::optional<StampTime> folder_time;  // of the worktree folder itself
  std::optional<FileStamp> packed_refs_stamp;
  std::string mission_base;
  std::string base;                      // the branch the worktree is compared with
  std::optional<std::string> head_text;  // raw bytes of `HEAD` in the git folder
  std::optional<std::string> head_commit;
  std::optional<std::string> comparison_key;
  bool target = false;
  std::string path;
  bool against_upstream = false;
};

// The first nine facts of a probe: the worktree's files as a read saw them.
struct WorktreeSignature {
  bool has_git_folder = false;
  std::optional<FileStamp> index_stamp;
  std::optional<StampTime> folder_time;
  std::optional<FileStamp> packed_refs_stamp;
  std::string mission_base;
  std::string base;
  std::optional<std::string> head_text;
  std::optional<std::string> head_commit;
  std::optional<std::string> comparison_key;
  bool target = false;
  bool operator==(const WorktreeSignature&) const = default;
};

WorktreeSignature signature_of(const WorktreeProbe& probe);
bool same_worktree_signature(const WorktreeSignature& a, const WorktreeSignature& b);

// The process-wide counter of worktree-state changes: the next number, from 1 on.
std::uint64_t next_change_number();

using SteadyTime = std::chrono::steady_clock::time_point;

// Keeps the state unless a read or mark that started later already stored; `read_start`
// is when the read that produced it began.
void store_worktree_state(const std::string& path, const WorktreeSignature& signature, const WorktreeState& state,
                          std::uint64_t tracked, std::optional<std::uint64_t> untracked, SteadyTime read_start,
                          std::optional<std::uint64_t> change_number);

struct StatusCounts {
  std::uint64_t tracked = 0;
  std::optional<std::uint64_t> untracked;
};
std::optional<StatusCounts> kept_status_counts(const std::string& path);

struct FreshState {
  WorktreeState state;
  bool older = false;  // stored more than 2 whole seconds ago
};
// The stored state when the probe shows nothing changed and nobody marked it.
std::optional<FreshState> fresh_worktree_state(const WorktreeProbe& probe);
// The kept change count when only the commit counts may be stale: ahead and behind 0.
std::optional<WorktreeState> reusable_change_count(const WorktreeProbe& probe);
// The last stored state of the path, whatever its signature or mark.
std::optional<WorktreeState> cached_worktree_state(const std::string& path);
// The stored change number of the path.
std::optional<std::uint64_t> cached_change_number(const std::string& path);

// Marks every entry of a path naming the same folder as changed: no cached answer for it
// is fresh until a read that started after the mark stores.
void mark_worktree_dirty(const std::string& path);

// Drops every entry of a path naming the same folder: the next read asks git now, and
// shows the forgotten untracked count until the untracked workers count again.
void forget_worktree_state(const std::string& path);

// What the untracked count of a look did to the worktree's kept state.
struct UntrackedApplied {
  enum class Outcome { dropped, unchanged, updated } outcome = Outcome::dropped;
  // The kept changed, ahead and behind after the count (the newer ones when dropped; all
  // 0 when the state is gone).
  std::uint64_t changed = 0;
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
};
// Whether the kept state is still the one a look started at `requested_at` stored:
// present, not marked, not stored by a later look, and with the same signature.
bool untracked_look_current(const std::string& path, const WorktreeSignature& signature, SteadyTime requested_at);
// Takes `status_lines` (tracked and untracked entries) as the worktree's change count when
// the look is still current; the tracked count stays the quick look's.
UntrackedApplied apply_untracked_count(const std::string& path, const WorktreeSignature& signature,
                                       SteadyTime requested_at, std::uint64_t status_lines);

std::size_t worktree_state_cache_size();
// Removes entries stored at least `max_age` ago; a zero age empties the cache.
void trim_worktree_states(std::chrono::steady_clock::duration max_age);

}  // namespace bm::project
