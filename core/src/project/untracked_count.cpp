/*
 * Runs the full git status of worktrees on background threads and hands the line counts to their
 * kept states. Queueing a job raises the pending count, adds the job to the queue and wakes a
 * worker, which counts it and then lowers the pending count again. Queue and pending count have
 * separate locks that are never held together, and the count covers a job from before it is queued
 * until it is finished. A job is checked against the latest look twice, before git starts and when
 * its result is applied.
 */
#include "project/untracked_count.h"

#include <fmt/format.h>
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "git/runner.h"
#include "project/sidebar_clock.h"
#include "project/worktree_states.h"
#include "system/log.h"

namespace bm::project {
namespace {

constexpr std::chrono::seconds kCountGitLimit{8};
constexpr int kUntrackedWorkers = 2;

struct UntrackedQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<UntrackedJob> jobs;  // guarded by mutex
  bool started = false;           // guarded by mutex
};

// Never destroyed: the workers wait on it until the process ends.
UntrackedQueue& untracked_queue() {
  static auto* queue = new UntrackedQueue;
  return *queue;
}

// The pending count has its own lock so that waiting for it never holds the queue's.
struct UntrackedPending {
  std::mutex mutex;
  std::condition_variable drained;
  std::size_t count = 0;  // guarded by mutex
};

UntrackedPending& untracked_pending() {
  static auto* state = new UntrackedPending;
  return *state;
}

void finish_untracked_job() {
  auto& state = untracked_pending();
  std::lock_guard lock(state.mutex);
  // The count is unsigned, so this test keeps it from wrapping below zero.
  if (state.count > 0) --state.count;
  if (state.count == 0) state.drained.notify_all();
}

// Keeps an error of several lines on one log line: "a\nb" becomes "a | b".
std::string joined_error_lines(std::string text) {
  std::string joined;
  for (char c : text) {
    if (c == '\n') joined += " | ";
    else joined += c;
  }
  return joined;
}

void count_untracked_job(const UntrackedJob& job) {
  // Saves a git run for a job that no longer matters. The answer can change while git runs, so
  // apply_untracked_count is given the same fingerprint and time to decide again.
  if (!untracked_look_current(job.folder, job.fingerprint, job.requested_at)) {
    system::log_line("sidebar", fmt::format("untracked count of {} skipped before git: job already expired or superseded",
                                            job.folder));
    return;
  }
  auto start = sidebar_now();
  // --untracked-files=all prints every untracked file instead of folding a folder into one line,
  // so the count is by file. --branch adds header lines, which is why the same flag must go to
  // count_status_lines.
  git::Args args = job.with_branch
                       ? git::Args{"--no-optional-locks", "status", "--porcelain=v2", "--branch", "--untracked-files=all"}
                       : git::Args{"--no-optional-locks", "status", "--porcelain=v1", "--untracked-files=all"};
  git::GitOutput status = git::run_git_timed(args, job.folder, kCountGitLimit);
  // A failed run returns before anything is applied, so the kept state stays as it was.
  if (!status.ok) {
    system::log_line("sidebar",
                     fmt::format("untracked count of {} failed: {}", job.folder, joined_error_lines(status.stderr_text)));
    return;
  }
  std::size_t lines = count_status_lines(status.stdout_text, job.with_branch);
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(sidebar_now() - start).count();
  UntrackedApplied applied = apply_untracked_count(job.folder, job.fingerprint, job.requested_at, lines);
  switch (applied.outcome) {
    case UntrackedApplied::Outcome::dropped:
      system::log_line("sidebar", fmt::format("untracked count of {} from an older look dropped: a newer read ({} "
                                              "changed, {} ahead, {} behind) is kept",
                                              job.folder, applied.changed, applied.ahead, applied.behind));
      return;
    case UntrackedApplied::Outcome::unchanged:
      // Unchanged counts are logged only from 100 ms on, which keeps quick ones out of the log.
      if (ms > 99)
        system::log_line("sidebar", fmt::format("untracked files of {} counted in {}ms: {}, badge unchanged",
                                                job.folder, ms, lines));
      return;
    case UntrackedApplied::Outcome::updated:
      system::log_line("sidebar", fmt::format("untracked files of {} counted in {}ms: {} status lines, badge now {} "
                                              "changed, {} ahead, {} behind",
                                              job.folder, ms, lines, applied.changed, applied.ahead, applied.behind));
      // The only outcome that calls the hook: a count that leaves the badge alone causes no
      // refresh.
      notify_sidebar_changed(job.hook_argument);
      return;
  }
}

[[noreturn]] void run_untracked_worker() {
  auto& queue = untracked_queue();
  for (;;) {
    UntrackedJob job;
    {
      std::unique_lock lock(queue.mutex);
      // The predicate is tested before sleeping, so a job queued before this worker began to wait
      // is still picked up. The lock ends with the block, letting the other worker take jobs while
      // git runs.
      queue.wake.wait(lock, [&] { return !queue.jobs.empty(); });
      job = std::move(queue.jobs.front());
      queue.jobs.pop_front();
    }
    count_untracked_job(job);
    // Runs whichever way the count ended, skipped and failed jobs included; without it
    // wait_for_untracked_counts would not see the queue drain.
    finish_untracked_job();
  }
}

// Called with the queue's lock held, once.
void start_untracked_workers() {
  for (int n = 0; n < kUntrackedWorkers; ++n) {
    try {
      std::thread worker([n] {
        std::string name = fmt::format("bm-sidebar-untracked-{}", n);
        ::pthread_setname_np(::pthread_self(), name.c_str());
        run_untracked_worker();
      });
      worker.detach();
    } catch (const std::system_error& error) {
      system::log_line("sidebar", fmt::format("untracked counter {} could not start: {}", n, error.what()));
    }
  }
}

}  // namespace

std::size_t count_status_lines(std::string_view output, bool with_branch) {
  std::size_t lines = 0;
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // With with_branch set, "# branch.head x\n\n? a\r\n" counts as 1: the header and the empty
    // line are passed over. A last line without a line break still counts.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty() && !(with_branch && line.starts_with("# "))) ++lines;
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
  }
  return lines;
}

void queue_untracked_count(UntrackedJob job) {
  {
    // Counted before the job is queued. Otherwise a quick worker could finish first, find the
    // count at zero, and leave it stuck at one after the late increment.
    auto& state = untracked_pending();
    std::lock_guard lock(state.mutex);
    ++state.count;
  }
  auto& queue = untracked_queue();
  {
    std::lock_guard lock(queue.mutex);
    queue.jobs.push_back(std::move(job));
    if (!queue.started) {
      // Set under the same lock as the push, so two first callers cannot both start workers.
      queue.started = true;
      start_untracked_workers();
    }
  }
  queue.wake.notify_one();
}

std::size_t pending_untracked_jobs() {
  auto& state = untracked_pending();
  std::lock_guard lock(state.mutex);
  return state.count;
}

bool wait_for_untracked_counts(std::chrono::milliseconds limit) {
  auto& state = untracked_pending();
  std::unique_lock lock(state.mutex);
  // Returns at once when nothing is pending, and after a timeout reports whether the count is zero
  // at that moment.
  return state.drained.wait_for(lock, limit, [&] { return state.count == 0; });
}

}  // namespace bm::project
