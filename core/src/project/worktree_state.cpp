/*
 * Remembers the last known state of each worktree by path, with the signature of the git facts it
 * was read from. A probe is turned into a signature and compared with the kept one; a match on an
 * entry that is not stale lets the caller reuse the state. New reads arrive through
 * store_worktree_state, and untracked counts follow separately through apply_untracked_count. Both
 * can finish after the worktree has changed again, so they carry the time they began and lose to a
 * newer mark. One mutex guards the maps, and the change counter is atomic.
 */
#include "project/worktree_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "git/submodules.h"
#include "project/cache_sweeps.h"
#include "project/sidebar_clock.h"
#include "system/log.h"

namespace bm::project {
namespace {

// Bounds the entries and, separately, the remembered untracked counts.
constexpr std::size_t kMostWorktrees = 512;

// The last accepted state of one worktree, with what is needed to judge whether it still holds.
struct Entry {
  std::string path;
  WorktreeSignature signature;
  // The untracked share of the changed count; none when the store brought no such number.
  std::optional<std::uint64_t> untracked;
  WorktreeState state;
  // The start of the read that gave the state, or a later dirty mark. Results from work begun
  // before it are dropped.
  SteadyTime mark_time;
  // When the entry was written; age and eviction go by this and not by mark_time.
  SteadyTime stored_at;
  std::uint64_t tracked = 0;
  std::uint64_t change_number = 0;
  bool stale = false;
  // Set once an untracked count was applied, as opposed to a number that merely came with a store.
  bool untracked_counted = false;
};

struct StateCache {
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;  // guarded by mutex
  // The untracked counts of forgotten entries, so that the read that follows shows them
  // until the untracked workers count again; taken by the next store of the path.
  std::unordered_map<std::string, std::uint64_t> forgotten_untracked;  // guarded by mutex
};

StateCache& state_cache() {
  static StateCache cache;
  return cache;
}

std::atomic<std::uint64_t> g_changes{0};

}  // namespace

// The values are filled in by position, so their order has to follow the fields of
// WorktreeSignature.
WorktreeSignature signature_of(const WorktreeProbe& probe) {
  return {probe.has_git_folder, probe.index_stamp, probe.folder_time, probe.packed_refs_stamp, probe.mission_base,
          probe.base,           probe.head_text,   probe.head_commit, probe.comparison_key,    probe.target};
}

bool same_worktree_signature(const WorktreeSignature& a, const WorktreeSignature& b) { return a == b; }

// Numbers start at 1. It takes no lock, because callers here already hold the cache mutex, which
// cannot be locked twice.
std::uint64_t next_change_number() { return g_changes.fetch_add(1) + 1; }

void store_worktree_state(const std::string& path, const WorktreeSignature& signature, const WorktreeState& state,
                          std::uint64_t tracked, std::optional<std::uint64_t> untracked, SteadyTime read_start,
                          std::optional<std::uint64_t> change_number) {
  auto& cache = state_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(path);
  // A read begun at 5 and finished at 8 is dropped when the entry was marked at 7: it may have
  // missed that change. The entry then stays stale until a later read. Equal times are accepted.
  if (it != cache.entries.end() && it->second.mark_time > read_start) {
    const Entry& kept = it->second;
    if (change_number)
      system::log_line("sidebar", fmt::format("state of {} from generation {} dropped: generation {} is newer", path,
                                              *change_number, kept.change_number));
    else
      system::log_line("sidebar",
                       fmt::format("state of {} read from an older look dropped: a newer read ({} changed, {} ahead, "
                                   "{} behind) is kept",
                                   path, kept.state.changed, kept.state.ahead, kept.state.behind));
    return;
  }
  // Only a new path can make the map grow, so replacing an entry evicts nothing.
  if (it == cache.entries.end() && cache.entries.size() >= kMostWorktrees) {
    remove_older_half(cache.entries, [](const Entry& entry) { return entry.stored_at; });
  }
  cache.forgotten_untracked.erase(path);
  std::uint64_t number = change_number ? *change_number : next_change_number();
  // A look that keeps the counted extra keeps it counted, so an unchanged count stays quiet.
  bool counted = it != cache.entries.end() && it->second.untracked_counted && untracked &&
                 it->second.untracked == untracked && it->second.tracked == tracked;
  // Replaces the whole entry and thereby clears the stale flag. The mark is the read's start, not
  // the present, since the state describes the files as they were from then on.
  cache.entries.insert_or_assign(
      path, Entry{path, signature, untracked, state, read_start, sidebar_now(), tracked, number, false, counted});
}

namespace {
// The caller must hold the cache mutex. An entry stored or marked after the request makes the
// count outdated, even if the signature still matches.
bool untracked_entry_current(const Entry& entry, const WorktreeSignature& signature, SteadyTime requested_at) {
  return !entry.stale && entry.mark_time <= requested_at && same_worktree_signature(entry.signature, signature);
}
}  // namespace

bool untracked_look_current(const std::string& path, const WorktreeSignature& signature, SteadyTime requested_at) {
  auto& cache = state_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(path);
  return it != cache.entries.end() && untracked_entry_current(it->second, signature, requested_at);
}

UntrackedApplied apply_untracked_count(const std::string& path, const WorktreeSignature& signature,
                                       SteadyTime requested_at, std::uint64_t status_lines) {
  auto& cache = state_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(path);
  if (it == cache.entries.end()) return {};
  Entry& entry = it->second;
  if (!untracked_entry_current(entry, signature, requested_at))
    return {UntrackedApplied::Outcome::dropped, entry.state.changed, entry.state.ahead, entry.state.behind};
  // The status lines include the tracked changes: 5 lines with 3 tracked leave 2 untracked. Fewer
  // lines than tracked give 0, as the subtraction would wrap around.
  std::uint64_t extra = status_lines >= entry.tracked ? status_lines - entry.tracked : 0;
  if (status_lines >= entry.tracked && entry.untracked_counted && entry.untracked == extra &&
      entry.state.changed == status_lines)
    return {UntrackedApplied::Outcome::unchanged, entry.state.changed, entry.state.ahead, entry.state.behind};
  // With 2 lines against 3 tracked, the tracked count drops to 2, so that tracked and untracked
  // still add up to the new total. The change number and the mark stay as they are.
  entry.tracked = std::min(entry.tracked, status_lines);
  entry.untracked = extra;
  entry.untracked_counted = true;
  entry.state.changed = status_lines;
  return {UntrackedApplied::Outcome::updated, entry.state.changed, entry.state.ahead, entry.state.behind};
}

// Stale entries answer too. After a forget only the untracked count is left, so tracked is
// reported as 0.
std::optional<StatusCounts> kept_status_counts(const std::string& path) {
  auto& cache = state_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(path);
  if (it == cache.entries.end()) {
    auto forgotten = cache.forgotten_untracked.find(path);
    if (forgotten == cache.forgotten_untracked.end()) return std::nullopt;
    return StatusCounts{0, forgotten->second};
  }
  return StatusCounts{it->second.tracked, it->second.untracked};
}

std::optional<FreshState> fresh_worktree_state(const WorktreeProbe& probe) {
  if (!probe.has_git_folder) return std::nullopt;
  WorktreeSignature signature = signature_of(probe);
  auto& cache = state_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(probe.path);
  if (it == cache.entries.end() || it->second.stale || !same_worktree_signature(it->second.signature, signature))
    return std::nullopt;
  // The cast cuts off fractions, so the flag turns true at 3 full seconds; an age of 2.9 counts as
  // 2.
  auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(sidebar_now() - it->second.stored_at);
  return FreshState{it->second.state, whole_seconds.count() > 2};
}

std::optional<WorktreeState> reusable_change_count(const WorktreeProbe& probe) {
  if (probe.against_upstream || !probe.has_git_folder) return std::nullopt;
  auto& cache = state_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(probe.path);
  if (it == cache.entries.end() || it->second.stale) return std::nullopt;
  const WorktreeSignature& kept = it->second.signature;
  // Compares just the facts the changed count is taken from. The base, target or packed refs may
  // differ, and so the last two numbers of the result are 0 and not the kept ones.
  if (kept.has_git_folder != probe.has_git_folder || kept.index_stamp != probe.index_stamp ||
      kept.folder_time != probe.folder_time || kept.head_text != probe.head_text ||
      kept.head_commit != probe.head_commit)
    return std::nullopt;
  return WorktreeState{probe.path, probe.mission_base, probe.target, it->second.state.changed, 0, 0};
}

// Gives the state without any check, stale or not.
std::optional<WorktreeState> cached_worktree_state(const std::string& path) {
  auto& cache = state_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(path);
  if (it == cache.entries.end()) return std::nullopt;
  return it->second.state;
}

std::optional<std::uint64_t> cached_change_number(const std::string& path) {
  auto& cache = state_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(path);
  if (it == cache.entries.end()) return std::nullopt;
  return it->second.change_number;
}

void mark_worktree_dirty(const std::string& path) {
  auto& cache = state_cache();
  std::lock_guard lock(cache.mutex);
  SteadyTime now = sidebar_now();
  for (auto& [key, entry] : cache.entries) {
    // Each key is tried, because the same folder may be stored under another spelling of its path.
    if (key != path && !git::paths_match(key, path)) continue;
    entry.stale = true;
    // The mark never moves back. Together with the flag it shuts out reads already under way,
    // while the old state stays available for display.
    entry.mark_time = std::max(entry.mark_time, now);
    entry.change_number = next_change_number();
  }
}

void forget_worktree_state(const std::string& path) {
  auto& cache = state_cache();
  std::lock_guard lock(cache.mutex);
  std::erase_if(cache.entries, [&](const auto& item) {
    if (item.first != path && !git::paths_match(item.first, path)) return false;
    if (item.second.untracked) {
      // At the limit the whole map is emptied; what is lost is a provisional number that a new
      // count replaces.
      if (cache.forgotten_untracked.size() >= kMostWorktrees) cache.forgotten_untracked.clear();
      cache.forgotten_untracked.insert_or_assign(item.first, *item.second.untracked);
    }
    return true;
  });
}

std::size_t worktree_state_cache_size() {
  auto& cache = state_cache();
  std::lock_guard lock(cache.mutex);
  return cache.entries.size();
}

void trim_worktree_states(std::chrono::steady_clock::duration max_age) {
  auto& cache = state_cache();
  std::lock_guard lock(cache.mutex);
  remove_aged(cache.entries, sidebar_now(), max_age, [](const Entry& entry) { return entry.stored_at; });
  // A zero age asks for everything to go, so the counts left by forgotten entries go too; other
  // ages leave them alone.
  if (max_age == std::chrono::steady_clock::duration::zero()) cache.forgotten_untracked.clear();
}

}  // namespace bm::project
