/*
 * Refreshes how far worktrees are ahead of and behind their base without repeating the full status
 * read. A request that carries a kept state needs only new commit counts, taken from a bounded
 * cache or from one timed git call; when that fails, the full read takes over. The results are
 * merged into the kept state and stored again for worktrees with a git folder. Several requests
 * are spread over worker threads, which share the mutex-guarded cache and hand their results back
 * in request order.
 */
#include "project/commit_counts.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "git/runner.h"
#include "project/cache_sweeps.h"
#include "project/full_read.h"
#include "project/git_facts.h"
#include "project/scan_gate.h"
#include "project/sidebar_clock.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMostCounts = 256;
// Longest time the git count may run before the full read is tried instead.
constexpr std::chrono::seconds kCountLimit{8};

struct CountEntry {
  CommitCounts counts;
  SteadyTime stored_at;
};

struct CountCache {
  std::mutex mutex;
  std::unordered_map<std::string, CountEntry> entries;  // guarded by mutex
};

CountCache& count_cache() {
  static CountCache cache;
  return cache;
}

// The cache's mutex is held by the caller.
void store_commit_counts(CountCache& cache, const std::string& key, CommitCounts counts) {
  // Checked even when the key is already present, so a store into a full cache always halves it
  // first: 256 entries become 128, and at most 129 after the insert.
  if (cache.entries.size() >= kMostCounts) {
    remove_older_half(cache.entries, [](const CountEntry& entry) { return entry.stored_at; });
  }
  cache.entries.insert_or_assign(key, CountEntry{counts, sidebar_now()});
}

// Accepts one leading plus sign and then digits only. "+12" gives 12, while "++5", "-3", a lone
// "+" and a number too large for 64 bits give nothing.
std::optional<std::uint64_t> parse_count(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

WorktreeState zero_state(const WorktreeProbe& probe) { return {probe.path, probe.mission_base, probe.target, 0, 0, 0}; }

}  // namespace

std::optional<CommitCounts> cached_commit_counts(const std::string& key) {
  auto& cache = count_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(key);
  if (it == cache.entries.end()) return std::nullopt;
  return it->second.counts;
}

void remember_commit_counts(const std::string& key, CommitCounts counts) {
  auto& cache = count_cache();
  std::lock_guard lock(cache.mutex);
  store_commit_counts(cache, key, counts);
}

std::size_t commit_count_cache_size() {
  auto& cache = count_cache();
  std::lock_guard lock(cache.mutex);
  return cache.entries.size();
}

// Drops entries at least this old; a zero age empties the cache.
void trim_commit_counts(std::chrono::steady_clock::duration max_age) {
  auto& cache = count_cache();
  std::lock_guard lock(cache.mutex);
  remove_aged(cache.entries, sidebar_now(), max_age, [](const CountEntry& entry) { return entry.stored_at; });
}

std::optional<CommitCounts> parse_left_right_counts(std::string_view output) {
  std::vector<std::uint64_t> numbers;
  std::size_t at = 0;
  while (at < output.size()) {
    while (at < output.size() && std::isspace(static_cast<unsigned char>(output[at]))) ++at;
    std::size_t end = at;
    while (end < output.size() && !std::isspace(static_cast<unsigned char>(output[end]))) ++end;
    if (end > at)
      if (auto number = parse_count(output.substr(at, end - at))) numbers.push_back(*number);
    at = end;
  }
  // Exactly two numbers are required. For "3 5", git's left side comes first: 3 commits only on
  // the base and 5 only on HEAD.
  if (numbers.size() != 2) return std::nullopt;
  return CommitCounts{numbers[0], numbers[1]};
}

WorktreeState recount_commits(const fs::path& project_folder, const WorktreeReadRequest& request) {
  std::size_t limit = scan_thread_limit();
  // Without a kept state there is no changed-file count to reuse, so only the full read can
  // answer.
  if (!request.kept_state) return read_worktree_state_full(project_folder, limit, request);
  // Taken before the lookup and the git call, so the time handed on with the stored state is never
  // later than the data it describes.
  SteadyTime start = sidebar_now();
  const WorktreeProbe& probe = request.probe;
  // Without a key the cache is passed by: git runs, and its answer is used but not remembered.
  std::optional<std::string> key = base_compare_key(probe.path, probe.base);
  std::optional<CommitCounts> counts;
  if (key) counts = cached_commit_counts(*key);
  if (!counts) {
    auto place = acquire_scan_gate(limit);
    if (!place) return read_worktree_state_full(project_folder, limit, request);
    // The three dots select commits reachable from just one of the two sides. The end-of-options
    // mark keeps a base that begins with a dash from being read as an option, and git is told to
    // skip optional locks so that it does not get in the way of other git commands.
    git::GitOutput output = git::run_git_timed(
        {"--no-optional-locks", "rev-list", "--left-right", "--count", "--end-of-options", probe.base + "...HEAD"},
        probe.path, kCountLimit);
    // Given back before the fallback below, so the full read does not start while this call still
    // holds a place.
    place->release();
    if (output.ok) counts = parse_left_right_counts(output.stdout_text);
    if (!counts) return read_worktree_state_full(project_folder, limit, request);
    if (key) remember_commit_counts(*key, *counts);
  }
  const WorktreeState& kept = *request.kept_state;
  // Only ahead and behind are new; the path, base, target and changed count come from the kept
  // state.
  WorktreeState state{kept.path, kept.base, kept.target, kept.changed, counts->ahead, counts->behind};
  if (probe.has_git_folder) {
    // Without kept status counts the old changed number is used as the first count, and the second
    // stays unknown rather than zero.
    StatusCounts status = kept_status_counts(probe.path).value_or(StatusCounts{kept.changed, std::nullopt});
    store_worktree_state(probe.path, signature_of(probe), state, status.tracked, status.untracked, start,
                         request.change_number);
  }
  return state;
}

std::vector<WorktreeState> read_worktrees_parallel(const fs::path& project_folder,
                                                   const std::vector<WorktreeReadRequest>& requests) {
  std::size_t threads = std::min(scan_thread_limit(), requests.size());
  // One request or none, or a limit of one thread, is handled on the calling thread without
  // starting workers.
  if (threads <= 1) {
    std::vector<WorktreeState> states;
    states.reserve(requests.size());
    for (const auto& request : requests) states.push_back(recount_commits(project_folder, request));
    return states;
  }
  std::vector<std::optional<WorktreeState>> results(requests.size());
  std::atomic<std::size_t> next{0};
  // Each index is taken by one worker only, so the slots need no lock.
  auto work = [&] {
    for (;;) {
      // The atomic step hands out every index once. Each worker ends when it draws an index past
      // the last request.
      std::size_t index = next.fetch_add(1);
      if (index >= requests.size()) return;
      results[index] = recount_commits(project_folder, requests[index]);
    }
  };
  {
    // Leaving this scope joins the workers, so every slot is written before the results are read
    // below.
    std::vector<std::jthread> workers;
    try {
      for (std::size_t n = 0; n < threads; ++n) workers.emplace_back(work);
    } catch (const std::system_error&) {
      // Without (enough) workers the calling thread takes the remaining requests itself.
      work();
    }
  }
  std::vector<WorktreeState> states;
  states.reserve(requests.size());
  // Copied by index, so the answer follows the order of the requests and not the order in which
  // workers finished. An empty slot becomes a state with zero counts, which keeps one result per
  // request.
  for (std::size_t i = 0; i < requests.size(); ++i)
    states.push_back(results[i] ? *results[i] : zero_state(requests[i].probe));
  return states;
}

}  // namespace bm::project
