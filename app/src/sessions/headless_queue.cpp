/*
 * Runs jobs one after another for the same key, and side by side for different keys, each key on
 * its own detached thread. A key's entry in the map means it is taken: queueing creates it, later
 * calls add to its deque, and the worker erases it when nothing waits. One mutex guards the map
 * and is not held while a job runs.
 */
#include "sessions/headless_queue.h"

#include <fmt/format.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "system/log.h"
#include "threads.h"

namespace bm::app::sessions {

namespace {

struct Queues {
  std::mutex mutex;
  std::map<std::string, std::deque<std::function<void()>>> waiting;  // present while a worker runs
};

Queues& queues() {
  static Queues q;
  return q;
}

void work(const std::string& key, std::function<void()> job) {
  for (;;) {
    // The job runs without the lock, so it may itself queue more work for its key.
    job();
    std::lock_guard lock(queues().mutex);
    auto& waiting = queues().waiting[key];
    // The empty check and the erase share one lock; otherwise a job could be added between them to
    // a deque that no worker reads again.
    if (waiting.empty()) {
      queues().waiting.erase(key);
      return;
    }
    job = std::move(waiting.front());
    waiting.pop_front();
  }
}

}  // namespace

bool headless_agent_queue(const std::string& key, std::function<void()> job) {
  {
    std::lock_guard lock(queues().mutex);
    if (auto found = queues().waiting.find(key); found != queues().waiting.end()) {
      found->second.push_back(std::move(job));
      // The key ends in "#" and the issue number.
      system::log_line("issue", fmt::format("#{} request waits for the agent on it to end ({} waiting)",
                                            key.substr(key.rfind('#') + 1), found->second.size()));
      return false;
    }
    // The empty entry marks the key as taken before the thread exists, so a second call arriving
    // now waits instead of starting another worker.
    queues().waiting[key];
  }
  auto started = spawn_detached("headless-agent", 0, [key, job = std::move(job)]() mutable { work(key, std::move(job)); });
  if (!started) {
    // Without a worker nothing runs: free the key and say what was not run, rather than
    // leave the issue marked busy with nobody on it.
    std::size_t dropped = 1;
    {
      std::lock_guard lock(queues().mutex);
      if (auto found = queues().waiting.find(key); found != queues().waiting.end()) {
        // dropped starts at 1 for this call's own job. Calls that came in after the key was marked
        // are in the deque, so two of them make 3.
        dropped += found->second.size();
        queues().waiting.erase(found);
      }
    }
    system::log_line("issue", fmt::format("#{}: no thread for its agent ({}); {} request(s) not run",
                                          key.substr(key.rfind('#') + 1), started.error(), dropped));
    return false;
  }
  return true;
}

bool headless_agent_run_for(const std::string& key) {
  std::lock_guard lock(queues().mutex);
  return queues().waiting.contains(key);
}

bool headless_agent_runs_idle() {
  std::lock_guard lock(queues().mutex);
  return queues().waiting.empty();
}

}  // namespace bm::app::sessions
