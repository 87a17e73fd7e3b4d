/*
 * Builds the sidebar's workflow rows for a hub by joining each definition with the state of its
 * runs: whether one is going on and whether the latest failed. Finished rows are cached per hub
 * for a few seconds, and below them the state of each runs folder is cached until its stamp
 * changes. Rows that include a running workflow are not served from the cache, since a process can
 * end without touching any file. Each cache has its own mutex, released before any disk work. A
 * change token taken before the reads decides at the end whether the rows may be stored.
 */
#include "project/workflow_rows.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "project/cache_sweeps.h"
#include "project/record_times.h"
#include "project/shared_reads.h"
#include "project/sidebar_clock.h"
#include "project/stamps.h"
#include "project/workflow_entries.h"
#include "reliability/pid_probe.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "workflow/left_work.h"
#include "workflow/run_lock.h"
#include "workflow/run_record.h"
#include "workflow/store_file.h"

namespace bm::project {
namespace fs = std::filesystem;
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

constexpr std::size_t kMostHubs = 64;
constexpr std::size_t kMostRunFolders = 512;
// How long a hub's rows are served without looking at the disk, unless `forget_workflow_rows`
// drops them sooner.
constexpr auto kRowsKept = std::chrono::seconds(5);
constexpr auto kSlowBuild = std::chrono::milliseconds(101);
constexpr std::uint64_t kSettleSeconds = 2;

// `workflows_key` is compared on lookup because the cache is keyed by hub alone; rows built from
// another workflows folder must not be returned.
struct RowsEntry {
  std::string workflows_key;
  std::vector<WorkflowRow> rows;
  SteadyTime stored_at;
  bool any_running = false;
};

struct RowsCache {
  std::mutex mutex;
  std::unordered_map<std::string, RowsEntry> entries;  // guarded by mutex
};

RowsCache& rows_cache() {
  static RowsCache cache;
  return cache;
}

// What was last found in one runs folder. `lock_pid` is kept even when that process is gone, and
// `failed` belongs to the latest run whether or not something is running now.
struct RunState {
  std::optional<StampTime> modified;
  std::optional<std::int64_t> latest_run;
  std::optional<FileStamp> run_stamp;
  std::optional<std::int64_t> lock_pid;
  bool failed = false;
  SteadyTime stored_at;
};

struct RunStateCache {
  std::mutex mutex;
  std::unordered_map<std::string, RunState> entries;  // guarded by mutex
};

RunStateCache& run_state_cache() {
  static RunStateCache cache;
  return cache;
}

// A clock set before 1970 gives 0 instead of wrapping to a huge unsigned value.
std::uint64_t unix_seconds_now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// At most one of the two is true: a running workflow does not show the failure of an earlier run.
struct RunMarks {
  bool running = false;
  bool failed = false;
};

// The marks of one workflow's runs folder; `reads` grows when the folder is read again.
RunMarks run_marks(const fs::path& workflows_folder, std::uint64_t workflow, std::uint64_t& reads) {
  fs::path runs_folder = workflows_folder / "runs" / std::to_string(workflow);
  std::string key = runs_folder.generic_string();
  // Taken before the folder's contents are read, so a run added meanwhile leaves an old stamp in
  // the cache and causes another read.
  std::optional<StampTime> modified = folder_stamp(runs_folder);
  auto& cache = run_state_cache();

  // Copied out under the lock, so the checks and file reads below do not hold up other threads.
  std::optional<RunState> kept;
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) kept = it->second;
  }
  // A folder changed within the last two seconds may change again within the same
  // second of its stamp, so only a settled folder is trusted from the cache.
  if (modified && kept && kept->modified == modified && unix_seconds_now() >= modified->seconds + kSettleSeconds) {
    // With the folder stamped at second 100, this is reached from second 102 on. Without a lock
    // the kept result stands; with one, its process must still exist. A process that has ended
    // falls through to a full read, because its run may have left a new result.
    if (!kept->lock_pid) return {false, kept->failed};
    if (reliability::process_exists(*kept->lock_pid)) return {true, false};
  }

  ++reads;
  RunState state;
  state.modified = modified;
  state.lock_pid = workflow::read_run_lock_pid(workflows_folder, static_cast<std::int64_t>(workflow));
  // A lock file alone is not enough: one left behind by a process that no longer exists does not
  // count as running.
  bool running = state.lock_pid && reliability::process_exists(*state.lock_pid);
  // The names are sorted, so the last one is the latest run.
  if (auto numbers = workflow::sorted_dir_names(runs_folder); !numbers.empty()) state.latest_run = numbers.back();
  if (state.latest_run) {
    state.run_stamp = sidebar_file_stamp(
        workflow::run_file_path(workflows_folder, static_cast<std::int64_t>(workflow), *state.latest_run));
    // The folder can change while its latest run record does not, for example when a lock goes;
    // the same run with the same stamp then keeps its result without being parsed again.
    if (kept && kept->latest_run == state.latest_run && kept->run_stamp == state.run_stamp) {
      state.failed = kept->failed;
    } else {
      auto record =
          workflow::read_workflow_run(workflows_folder, static_cast<std::int64_t>(workflow), *state.latest_run);
      // A record that cannot be read counts as not failed.
      state.failed = record && workflow::run_status_word(*record) == "failed";
    }
  }
  state.stored_at = sidebar_now();
  {
    std::lock_guard lock(cache.mutex);
    if (!cache.entries.contains(key) && cache.entries.size() >= kMostRunFolders)
      remove_older_half(cache.entries, [](const RunState& entry) { return entry.stored_at; });
    // Stores the failure as found, while the return value below hides it during a run.
    cache.entries[key] = state;
  }
  return {running, !running && state.failed};
}

}  // namespace

// A workflow without a folder gets an explicit null, so the key is always present.
Json workflow_row_to_json(const WorkflowRow& row) {
  Json out = Json::object();
  out["id"] = row.id;
  out["name"] = row.name;
  out["folder"] = row.folder ? Json(*row.folder) : Json(nullptr);
  out["running"] = row.running;
  out["failed"] = row.failed;
  out["updated"] = row.updated;
  return out;
}

// The rows come in the order of `read_sidebar_workflows`, by ascending file number. The counters
// passed down serve only the log line for slow builds.
std::vector<WorkflowRow> workflow_rows(const fs::path& hub_folder, const fs::path& workflows_folder) {
  std::string hub_key = sidebar_path_key(hub_folder);
  std::string workflows_key = sidebar_path_key(workflows_folder);
  auto& cache = rows_cache();
  {
    // All conditions must hold: the same workflows folder, nothing running, and an age below five
    // seconds.
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(hub_key); it != cache.entries.end() && it->second.workflows_key == workflows_key &&
                                               !it->second.any_running &&
                                               sidebar_now() - it->second.stored_at < kRowsKept)
      return it->second.rows;
  }

  // Must be taken before the first read; taken later, it would miss a change made while the files
  // were being read.
  std::uint64_t generation = change_token(hub_key);
  SteadyTime start = sidebar_now();
  // The duration for the log is measured on the steady clock itself, apart from `sidebar_now`,
  // which dates the cache entries.
  auto wall_start = std::chrono::steady_clock::now();
  std::uint64_t parsed = 0;
  std::uint64_t folders_read = 0;
  std::vector<WorkflowRow> rows;
  bool any_running = false;
  for (const auto& meta : read_sidebar_workflows(workflows_folder, parsed)) {
    RunMarks marks = run_marks(workflows_folder, meta.id, folders_read);
    any_running = any_running || marks.running;
    rows.push_back({meta.id, meta.name, meta.folder, marks.running, marks.failed, window_millis(meta.created)});
  }

  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wall_start);
  if (elapsed >= kSlowBuild)
    system::log_line("sidebar", fmt::format("workflows of {} read slowly in {}ms: {} workflow(s), {} file(s) parsed "
                                            "again, {} runs folder(s) read again, the rest kept",
                                            system::utf8_lossy(hub_folder.filename().native()), elapsed.count(),
                                            rows.size(), parsed, folders_read));

  // If the token moved, the rows may already be out of date: this caller still gets them, but they
  // are not kept for the next one.
  if (change_token(hub_key) == generation) {
    std::lock_guard lock(cache.mutex);
    if (!cache.entries.contains(hub_key) && cache.entries.size() >= kMostHubs)
      remove_older_half(cache.entries, [](const RowsEntry& entry) { return entry.stored_at; });
    // Dated by the start of the build, so a slow build uses up part of the five seconds and rows
    // are never older than their age suggests.
    cache.entries[hub_key] = RowsEntry{workflows_key, rows, start, any_running};
  }
  return rows;
}

// Without a hub, the rows of all hubs are dropped. The run states stay, since their stamps are
// checked on each use.
void forget_workflow_rows(const std::optional<fs::path>& hub_folder) {
  auto& cache = rows_cache();
  std::lock_guard lock(cache.mutex);
  if (hub_folder)
    cache.entries.erase(sidebar_path_key(*hub_folder));
  else
    cache.entries.clear();
}

std::size_t workflow_row_cache_size() {
  auto& cache = rows_cache();
  std::lock_guard lock(cache.mutex);
  return cache.entries.size();
}

std::size_t run_state_cache_size() {
  auto& cache = run_state_cache();
  std::lock_guard lock(cache.mutex);
  return cache.entries.size();
}

// The row lock is released inside the first call before the run state lock is taken. The
// definition caches behind `read_sidebar_workflows` are not touched; `trim_workflow_caches` with a
// zero age empties those.
void clear_workflow_row_caches_for_testing() {
  forget_workflow_rows(std::nullopt);
  auto& cache = run_state_cache();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
}

}  // namespace bm::project
