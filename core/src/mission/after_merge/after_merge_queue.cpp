/*
 * Runs the after-merge scripts away from the merging thread, in order within each queue. The push
 * that creates a key in the table also starts the thread for it, and drain_after_merge_queue works
 * from the front and erases the key once nothing is left. Both happen under one mutex, so a key in
 * the table means a thread is serving it and later pushes only append. The running entry stays at
 * the front until it is done, which is why queue lengths count it.
 */
#include "mission/after_merge/after_merge_queue.h"

#include <fmt/format.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "git/runner.h"
#include "system/log.h"
#include "system/text.h"
#include "system/threads.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;

struct QueueTable {
  std::mutex mutex;
  std::map<std::string, std::deque<AfterMergeEntry>> queues;  // guarded by mutex; a key lives with its thread
};

// Built at first use, which C++ guarantees to happen once even when several threads arrive
// together.
QueueTable& table() {
  static QueueTable t;
  return t;
}

void log_mission(const std::string& message) { system::log_line("mission", message); }

// A detached thread with a 1 MiB stack; the error text when it cannot start.
std::optional<std::string> start_thread(const std::string& key) {
  // The key is captured by value because the thread outlives the caller's string.
  auto started = system::spawn_detached("after-merge", 1024 * 1024, [key] { drain_after_merge_queue(key); });
  if (started) return std::nullopt;
  return started.error();
}

}  // namespace

std::string after_merge_queue_key(const fs::path& repository) {
  // A checkout at /a/repo and its linked worktree at /a/wt both give /a/repo/.git. Without the
  // absolute format git may answer just ".git", and unrelated repositories would share a queue.
  // When git fails, the checkout's own path serves as the key.
  auto out = git::run_git({"rev-parse", "--path-format=absolute", "--git-common-dir"}, repository);
  std::string dir(system::trim(out.stdout_text));
  if (out.ok && !dir.empty()) return dir;
  return repository.string();
}

void queue_after_merge(const AfterMergeJob& job) {
  AfterMergeOptions options;  // no prefix, 1,800 s and 2,400 s, quiet wait, saved variables
  // Heavy work has a key of its own, so it can run alongside the step and does not hold up later
  // steps.
  if (names_regular_file(job.repository / ".brindlemor" / "after-merge-heavy.sh")) queue_heavy_after_merge(job, options);
  queue_after_merge_step(job, options, nullptr);
}

void queue_after_merge_step(AfterMergeJob job, AfterMergeOptions options,
                            std::function<void(const AfterMergeOutcome&)> callback) {
  // Looked at now to keep empty runs out of the queue; run_after_merge_step looks again, since the
  // file can go while the entry waits. The callback is not called on this way out.
  if (!names_regular_file(job.repository / ".brindlemor" / "after-merge.sh")) {
    log_mission(fmt::format("[after-merge] mission {} {}: no {} in {}; nothing to run", job.mission, ticket_text(job),
                            ".brindlemor/after-merge.sh", job.repository.string()));
    return;
  }
  // Worked out before the job is moved into the entry, and before the table is locked, so a slow
  // git holds up no other queue.
  std::string key = after_merge_queue_key(job.repository);
  log_mission(fmt::format("[after-merge] mission {} {}: queued in {} ({} changed file(s) into '{}')", job.mission,
                          ticket_text(job), job.repository.string(), job.changed_files.size(), job.branch));
  push_after_merge_run(key, AfterMergeEntry{std::move(job), std::move(options), AfterMergeWorker::step,
                                            std::move(callback)});
}

void queue_heavy_after_merge(AfterMergeJob job, AfterMergeOptions options) {
  std::string key = "heavy:" + after_merge_queue_key(job.repository);
  {
    // The inner block ends the lock before the push, which takes the same mutex; one thread must
    // not lock a std::mutex twice.
    QueueTable& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.queues.find(key);
    if (it != t.queues.end() && it->second.size() >= 2) {
      // One runs and one waits already; the waiting one will see this merge's tree too.
      log_mission(fmt::format("[after-merge] mission {} heavy work not queued: one already waits", job.mission));
      return;
    }
  }
  log_mission(fmt::format("[after-merge] mission {} heavy work queued in {}", job.mission, job.repository.string()));
  push_after_merge_run(key, AfterMergeEntry{std::move(job), std::move(options), AfterMergeWorker::heavy, nullptr});
}

void push_after_merge_run(const std::string& key, AfterMergeEntry entry) {
  QueueTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.queues.find(key);
  if (it != t.queues.end()) {
    log_mission(fmt::format("[after-merge] mission {} waits for {} run(s) before it in {}", entry.job.mission,
                            it->second.size(), key));
    // The thread that owns this key takes the entry after those in front of it.
    it->second.push_back(std::move(entry));
    return;
  }
  // The entry goes in first. The new thread waits for the mutex held here and then finds its work.
  t.queues[key].push_back(std::move(entry));
  if (auto error = start_thread(key)) {
    log_mission(fmt::format("[after-merge] no thread for the queue of {}: {}; its run(s) are dropped", key, *error));
    // With the key gone, the next push tries to start a thread again instead of waiting for one
    // that never ran.
    t.queues.erase(key);
  }
}

void drain_after_merge_queue(const std::string& key) {
  QueueTable& t = table();
  while (true) {
    // The entry is taken out under the lock but run without it, so merges can go on queueing
    // during a long script. Job and options are copied and the front stays in place; the callback
    // is moved, as it is called once.
    AfterMergeEntry entry;
    {
      std::lock_guard lock(t.mutex);
      auto it = t.queues.find(key);
      if (it == t.queues.end() || it->second.empty()) {
        if (it != t.queues.end()) t.queues.erase(it);
        return;
      }
      AfterMergeEntry& front = it->second.front();
      entry.job = front.job;
      entry.options = front.options;
      entry.worker = front.worker;
      entry.callback = std::move(front.callback);
    }
    if (entry.worker == AfterMergeWorker::step) {
      AfterMergeOutcome outcome = run_after_merge_step(entry.job, entry.options);
      if (entry.callback) entry.callback(outcome);
    } else {
      run_heavy_after_merge(entry.job, entry.options);
    }
    // Removing the entry and testing for empty share one lock. A push that comes before it is seen
    // by this loop; one that comes after finds no key and starts a new thread. No entry falls in
    // between.
    std::lock_guard lock(t.mutex);
    auto it = t.queues.find(key);
    if (it == t.queues.end()) return;
    it->second.pop_front();
    if (it->second.empty()) {
      t.queues.erase(it);
      return;
    }
  }
}

std::size_t after_merge_queue_length(const std::string& key) {
  QueueTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.queues.find(key);
  return it == t.queues.end() ? 0 : it->second.size();
}

}  // namespace bm::mission
