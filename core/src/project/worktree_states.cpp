/*
 * Builds the sidebar badges of a project's worktrees, calling on git only where stored answers
 * cannot serve. A read gathers the project's facts, probes each worktree's files, and takes the
 * cheapest answer that holds: a fresh stored state, a kept change count joined with cached commit
 * counts, the last known state, or a git read on the spot. Ageing and last-known answers are
 * queued by project key; one detached thread per key drains that queue and calls the installed
 * hook when a badge differs from the one shown. The refresh table, kept answers and hook have
 * separate mutexes, which are not held together.
 */
#include "project/worktree_states.h"

#include <fmt/format.h>
#include <optional>
#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "git/output.h"
#include "git/protected.h"
#include "git/runner.h"
#include "git/submodules.h"
#include "git/worktree_list.h"
#include "hub/mission_record.h"
#include "project/commit_counts.h"
#include "project/git_facts.h"
#include "project/listings.h"
#include "project/mission_holders.h"
#include "project/sidebar_clock.h"
#include "project/worktree_probe.h"
#include "system/log.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

// Number of project keys whose last answer is kept; a new key beyond it empties the whole map
// instead of evicting one entry.
constexpr std::size_t kMostKeptAnswers = 64;
// Work slower than this is logged even when it has nothing else to report.
constexpr auto kSlowRead = std::chrono::milliseconds(100);

// One worktree to read again. `shown` is the badge the caller was given, so the pass can tell
// whether the result differs; `full_read` rules out reusing the kept change count.
struct RefreshRequest {
  std::uint64_t change_number = 0;
  WorktreeProbe probe;
  WorktreeState shown;
  bool full_read = false;
};

struct BackgroundRefresh {
  std::string key;
  fs::path project_folder;
  std::string project_text;
  // Keyed by worktree path, so repeated requests for one worktree collapse into one.
  std::unordered_map<std::string, RefreshRequest> pending;
  // Set before a worker is started; cleared when the worker finds nothing pending or could not
  // start.
  bool running = false;
};

struct Refreshes {
  std::mutex mutex;
  std::unordered_map<std::string, BackgroundRefresh> records;  // guarded by mutex
};

Refreshes& refreshes() {
  static Refreshes table;
  return table;
}

struct KeptAnswers {
  std::mutex mutex;
  std::unordered_map<std::string, std::vector<WorktreeState>> answers;  // guarded by mutex
};

KeptAnswers& kept_answers() {
  static KeptAnswers kept;
  return kept;
}

struct Hook {
  std::mutex mutex;
  // Shared, so a caller can copy the pointer out and run the hook unlocked while another one is
  // being installed.
  std::shared_ptr<const SidebarChangeHook> hook;  // guarded by mutex
};

Hook& change_hook() {
  static Hook slot;
  return slot;
}

long long whole_ms(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

struct MissionRow {
  std::string directory;
  std::string base;
};

// The mission base of each open mission's worktree, and the branches that other work is
// based on.
struct ProjectFacts {
  std::vector<git::WorktreeEntry> worktrees;
  std::string default_base;
  std::vector<MissionRow> missions;
  // A linked worktree whose branch is in this set gets the target flag.
  std::set<std::string> targets;
};

// The default base is looked for in three steps: origin's default branch, the branch of the
// worktree at the project folder, then the symbolic HEAD. It stays empty when none gives a name,
// and probe_of then falls back to comparing with upstream.
ProjectFacts project_facts(const fs::path& hub_folder, const fs::path& project_folder) {
  ProjectFacts facts;
  facts.worktrees = git::list_worktrees(project_folder);
  if (auto origin = origin_default_branch(project_folder); origin && !origin->empty()) {
    facts.default_base = *origin;
  } else {
    auto own = std::find_if(facts.worktrees.begin(), facts.worktrees.end(),
                            [&](const auto& w) { return git::paths_match(w.path, project_folder); });
    if (own != facts.worktrees.end() && !own->branch.empty()) {
      facts.default_base = own->branch;
    } else {
      // On a detached HEAD this command fails, which leaves the base empty.
      git::GitOutput head = git::run_git({"symbolic-ref", "--quiet", "--short", "HEAD"}, project_folder);
      if (head.ok) facts.default_base = git::first_line(head);
    }
  }

  MissionListing missions = sidebar_missions(hub_folder);
  double now = hub::mission_time_now();
  for (const auto& mission : *missions) {
    if (mission->status() == "merged" || !mission->directory()) continue;
    if (holder_alive(mission_holder_view(*mission), now)) continue;
    auto base = mission_base_branch(*mission);
    if (!base) continue;
    facts.missions.push_back({std::string(*mission->directory()), *base});
  }
  for (const auto& row : facts.missions) facts.targets.insert(row.base);
  facts.targets.insert(git::project_work_branch(project_folder));
  return facts;
}

// A mission's base wins over the project default: a linked worktree on `feature` whose mission is
// based on `dev` is compared with `dev`, even when the default is `main`. A worktree already on
// its own base branch has nothing to compare there, so it goes against upstream, as the main
// worktree does.
WorktreeProbe probe_of(const ProjectFacts& facts, const git::WorktreeEntry& worktree) {
  ProbeFacts plan;
  plan.path = worktree.path;
  plan.branch = worktree.branch;
  for (const auto& row : facts.missions) {
    if (git::paths_match(row.directory, worktree.path)) {
      plan.mission_base = row.base;
      break;
    }
  }
  plan.target = !worktree.is_main && !facts.targets.empty() && facts.targets.contains(worktree.branch);
  plan.base = plan.mission_base.empty() ? facts.default_base : plan.mission_base;
  plan.against_upstream = worktree.is_main || plan.base.empty() || plan.base == worktree.branch;
  return probe_worktree(plan);
}

void run_background_refresh(const std::string& key);

void start_worker(const std::string& key) {
  try {
    // The key is captured by value because the detached thread can outlive the caller's string.
    std::thread worker([key] {
      ::pthread_setname_np(::pthread_self(), "bm-sidebar-states");
      run_background_refresh(key);
    });
    // Thread creation can throw when the system has no thread to give. `running` is then cleared,
    // so the next queue_refreshes call for the key tries again with the requests still pending.
    worker.detach();
  } catch (const std::system_error& error) {
    {
      auto& table = refreshes();
      std::lock_guard lock(table.mutex);
      if (auto it = table.records.find(key); it != table.records.end()) it->second.running = false;
    }
    system::log_line("sidebar",
                     fmt::format("background refresh of worktree states of {} could not start: {}", key, error.what()));
  }
}

std::size_t queue_refreshes(const std::string& key, const fs::path& project_folder,
                            std::vector<RefreshRequest> requests) {
  if (requests.empty()) return 0;
  bool was_running = false;
  {
    auto& table = refreshes();
    std::lock_guard lock(table.mutex);
    auto [it, added] = table.records.try_emplace(key);
    BackgroundRefresh& record = it->second;
    // The folder is fixed by the first request of a record; later requests for the same key do not
    // change it.
    if (added) {
      record.key = key;
      record.project_folder = project_folder;
      record.project_text = project_folder.string();
    }
    for (auto& request : requests) {
      // Replaces the 0 that read_worktree_states puts in as a placeholder.
      request.change_number = next_change_number();
      // A copy, because the request is moved into the map by the same call that uses the path as
      // its key.
      std::string path = request.probe.path;
      // The newer request replaces the older one but inherits its demand for a full read: true
      // followed by false stays true.
      if (auto old = record.pending.find(path); old != record.pending.end())
        request.full_read = request.full_read || old->second.full_read;
      record.pending.insert_or_assign(path, std::move(request));
    }
    // Tested and set under the same lock as the insertion, so of two callers at once only one sees
    // false and starts a worker.
    was_running = record.running;
    record.running = true;
  }
  if (!was_running) start_worker(key);
  return requests.size();
}

// Takes the whole pending batch in each round and works on it unlocked, so new requests can gather
// meanwhile and are picked up by the next round.
void run_background_refresh(const std::string& key) {
  auto& table = refreshes();
  for (;;) {
    std::unordered_map<std::string, RefreshRequest> pending;
    fs::path project_folder;
    std::string project_text;
    {
      std::lock_guard lock(table.mutex);
      auto it = table.records.find(key);
      if (it == table.records.end()) return;
      if (it->second.pending.empty()) {
        // Checked and finished under one hold of the lock: a request queued after this
        // finds no running worker and starts its own.
        it->second.running = false;
        table.records.erase(it);
        return;
      }
      pending = std::exchange(it->second.pending, {});
      project_folder = it->second.project_folder;
      project_text = it->second.project_text;
    }

    auto start = sidebar_now();
    std::size_t count = pending.size();
    std::uint64_t newest = 0;
    std::size_t changed = 0;
    std::vector<WorktreeReadRequest> reads;
    // Points into `pending`, which must stay unmodified until the results are compared; entry i
    // belongs to reads[i].
    std::vector<const RefreshRequest*> read_for;
    for (const auto& [path, request] : pending) {
      newest = std::max(newest, request.change_number);
      // Another read may have stored since the request was queued. Only a state that is not yet
      // older spares the git read, since age can be the very reason for the request.
      if (auto fresh = fresh_worktree_state(request.probe); fresh && !fresh->older) {
        if (!(fresh->state == request.shown)) ++changed;
        continue;
      }
      std::optional<WorktreeState> kept;
      if (!request.full_read) kept = reusable_change_count(request.probe);
      reads.push_back({request.change_number, request.probe, kept});
      read_for.push_back(&request);
    }
    std::vector<WorktreeState> results = read_worktrees_parallel(project_folder, reads);
    for (std::size_t i = 0; i < results.size(); ++i) {
      // A newer read or a mark may have stored since; the cache has the last word.
      WorktreeState now = cached_worktree_state(read_for[i]->probe.path).value_or(results[i]);
      if (!(now == read_for[i]->shown)) ++changed;
    }
    auto elapsed = sidebar_now() - start;
    if (changed != 0 || elapsed > kSlowRead)
      system::log_line("sidebar", fmt::format("background refresh of {} worktree state(s) of {} in {}ms: {} changed "
                                              "(generation {})",
                                              count, project_text, whole_ms(elapsed), changed, newest));
    // At most one announcement per round, however many badges changed.
    if (changed != 0) notify_sidebar_changed(project_folder);
  }
}

}  // namespace

// An empty function clears the slot, after which changes are not announced.
void install_sidebar_change_hook(SidebarChangeHook hook) {
  auto& slot = change_hook();
  std::lock_guard lock(slot.mutex);
  slot.hook = hook ? std::make_shared<const SidebarChangeHook>(std::move(hook)) : nullptr;
}

// The hook runs after the lock is released, so it may itself install another hook without
// deadlock; the copied pointer keeps it alive if it is replaced meanwhile.
void notify_sidebar_changed(const fs::path& project_folder) {
  std::shared_ptr<const SidebarChangeHook> hook;
  {
    auto& slot = change_hook();
    std::lock_guard lock(slot.mutex);
    hook = slot.hook;
  }
  if (hook && *hook) (*hook)(project_folder);
}

std::vector<WorktreeState> read_worktree_states(const fs::path& hub_folder, const fs::path& project_folder,
                                                const std::string& key) {
  auto start = sidebar_now();
  ProjectFacts facts = project_facts(hub_folder, project_folder);

  // Sized up front and filled by index, so git's order holds whichever way each badge is obtained.
  std::vector<WorktreeState> states(facts.worktrees.size());
  std::vector<RefreshRequest> queued;
  std::vector<WorktreeReadRequest> foreground;
  // Position in `states` for each foreground read: if only worktrees 1 and 3 are unseen, this
  // holds {1, 3} and the second result goes to states[3].
  std::vector<std::size_t> placeholders;
  std::size_t only_counted = 0, shown_last = 0;
  for (std::size_t i = 0; i < facts.worktrees.size(); ++i) {
    WorktreeProbe probe = probe_of(facts, facts.worktrees[i]);
    if (auto fresh = fresh_worktree_state(probe)) {
      states[i] = fresh->state;
      // An ageing state is still shown at once, but is read again in full, without trusting the
      // kept change count.
      if (fresh->older) queued.push_back({0, probe, fresh->state, true});
      continue;
    }
    if (probe.has_git_folder) {
      if (auto kept = reusable_change_count(probe)) {
        // Taken before the counts are looked up, because the store gives way to any read or mark
        // that started later.
        auto noted = sidebar_now();
        auto compare = base_compare_key(probe.path, probe.base);
        if (auto counts = compare ? cached_commit_counts(*compare) : std::nullopt) {
          // Without separate kept counts, the whole change count stands as tracked and the
          // untracked part stays unknown.
          StatusCounts status = kept_status_counts(probe.path).value_or(StatusCounts{kept->changed, std::nullopt});
          // Joins two caches without running git status: a kept count of 3 changes and cached
          // counts of 2 ahead and 1 behind give 3, 2 and 1.
          WorktreeState state{probe.path,    probe.mission_base, probe.target,
                              kept->changed, counts->ahead,      counts->behind};
          store_worktree_state(probe.path, signature_of(probe), state, status.tracked, status.untracked, noted,
                               std::nullopt);
          states[i] = state;
          ++only_counted;
          continue;
        }
      }
    }
    if (auto last = cached_worktree_state(probe.path)) {
      // Old counts under the current base and target flag, so a changed mission shows at once
      // while the numbers catch up in the background.
      WorktreeState shown{probe.path, probe.mission_base, probe.target, last->changed, last->ahead, last->behind};
      states[i] = shown;
      queued.push_back({0, probe, shown, false});
      ++shown_last;
      continue;
    }
    // Nothing is known of this worktree, so the caller waits for git.
    placeholders.push_back(i);
    foreground.push_back({std::nullopt, std::move(probe), std::nullopt});
  }

  std::vector<WorktreeState> read_now = read_worktrees_parallel(project_folder, foreground);
  for (std::size_t n = 0; n < placeholders.size() && n < read_now.size(); ++n) states[placeholders[n]] = read_now[n];

  std::size_t in_background = queue_refreshes(key, project_folder, std::move(queued));

  auto elapsed = sidebar_now() - start;
  std::size_t asked = foreground.size();
  if (asked + only_counted + shown_last != 0 || elapsed > kSlowRead)
    system::log_line("sidebar",
                     fmt::format("states of {} worktree(s) of {} read in {}ms: {} asked git now, {} only counted "
                                 "commits, {} in the background, {} shown from the last known state",
                                 states.size(), project_folder.string(), whole_ms(elapsed), asked, only_counted,
                                 in_background, shown_last));

  {
    auto& kept = kept_answers();
    std::lock_guard lock(kept.mutex);
    // A known key is overwritten in place; only a 65th key clears the map, which then holds that
    // key alone.
    if (!kept.answers.contains(key) && kept.answers.size() >= kMostKeptAnswers) kept.answers.clear();
    kept.answers.insert_or_assign(key, states);
  }
  return states;
}

std::optional<std::vector<WorktreeState>> kept_quick_states(const std::string& key) {
  auto& kept = kept_answers();
  std::lock_guard lock(kept.mutex);
  auto it = kept.answers.find(key);
  if (it == kept.answers.end()) return std::nullopt;
  return it->second;
}

void clear_kept_quick_states() {
  auto& kept = kept_answers();
  std::lock_guard lock(kept.mutex);
  kept.answers.clear();
}

// A record exists from the first queued request until its worker finds nothing pending. It also
// remains after a failed thread start, so the answer stays true until a later worker finishes.
bool background_refresh_pending(const std::string& key) {
  auto& table = refreshes();
  std::lock_guard lock(table.mutex);
  return table.records.contains(key);
}

}  // namespace bm::project
