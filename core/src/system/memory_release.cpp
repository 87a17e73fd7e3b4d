/*
 * Hands free heap memory back through malloc_trim, at once or from a detached worker thread that
 * waits for a single shared deadline. Two atomics let callers check the time of the last give-back
 * and the pending flag without the lock; the deadline, its forced mark and the worker's running
 * mark change only under g_mutex. The worker starts on demand and ends after an idle wait.
 */
#include "system/memory_release.h"

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "system/threads.h"

namespace bm::system {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// process_millis starts at 1000, so with 0 here the very first request already counts as a second
// late and runs at once.
std::atomic<std::uint64_t> g_last_release{0};
std::atomic<bool> g_release_pending{false};

std::mutex g_mutex;
std::condition_variable g_changed;
std::optional<Clock::time_point> g_deadline;  // guarded by g_mutex, as are the two below
bool g_forced = false;
bool g_worker_running = false;

Clock::time_point process_zero() {
  static const Clock::time_point zero = Clock::now();
  return zero;
}

void give_back() { (void)::malloc_trim(0); }

void release_thread_loop() {
  std::unique_lock lock(g_mutex);
  for (;;) {
    if (!g_deadline) {
      // The wait ends with no deadline set after three seconds, or earlier on a stray wake-up; the
      // thread then leaves and the next request starts another.
      g_changed.wait_for(lock, std::chrono::seconds(3));
      if (!g_deadline) {
        // Cleared under the lock, so a caller arming a deadline either finds a worker that will
        // still see it or starts a new one.
        g_worker_running = false;
        return;
      }
      continue;
    }
    auto deadline = *g_deadline;
    if (Clock::now() < deadline) {
      // Start over after waking: an earlier deadline may have been set meanwhile.
      g_changed.wait_until(lock, deadline);
      continue;
    }
    g_deadline.reset();
    g_forced = false;
    // Trimming can take time; without the lock held, other threads can arm the next deadline
    // meanwhile, and the loop finds it afterwards.
    lock.unlock();
    g_last_release.store(process_millis());
    give_back();
    g_release_pending.store(false);
    lock.lock();
  }
}

}  // namespace

std::uint64_t process_millis() {
  // The two operands may be evaluated in either order, so on first use the zero can be later than
  // now; the negative span counts as 0.
  auto since = std::chrono::duration_cast<milliseconds>(Clock::now() - process_zero()).count();
  return static_cast<std::uint64_t>(since < 0 ? 0 : since) + 1000;
}

void release_memory_soon() {
  std::uint64_t now = process_millis();
  std::uint64_t last = g_last_release.load();
  std::uint64_t elapsed = now > last ? now - last : 0;
  std::uint64_t wait = 0;
  if (elapsed >= 1000) {
    // Of several threads that read the same `last`, one wins the exchange and trims.
    if (g_last_release.compare_exchange_strong(last, now)) {
      give_back();
      return;
    }
    wait = 1;  // another thread released first: follow it a moment later
  } else {
    // With the last give-back at 5000 and now 5300, 700 ms remain.
    wait = 1000 - elapsed;
  }
  // One armed give-back serves all requests until it runs.
  if (g_release_pending.exchange(true)) return;
  if (!schedule_memory_release(Clock::now() + milliseconds(wait), false)) {
    g_release_pending.store(false);
    release_memory_now();
  }
}

void release_memory_now() {
  g_last_release.store(process_millis());
  {
    std::lock_guard lock(g_mutex);
    // A forced deadline stays armed; after an unforced one is dropped, the worker wakes, finds
    // none and goes idle.
    if (g_deadline && !g_forced) {
      g_deadline.reset();
      g_release_pending.store(false);
    }
  }
  give_back();
}

bool schedule_memory_release(Clock::time_point deadline, bool forced) {
  std::lock_guard lock(g_mutex);
  if (g_deadline) {
    deadline = std::min(deadline, *g_deadline);
    forced = forced || g_forced;
  }
  g_deadline = deadline;
  g_forced = forced;
  if (g_worker_running) {
    g_changed.notify_all();
    return true;
  }
  // Set before the start; the new thread blocks on g_mutex until this function returns.
  g_worker_running = true;
  if (!spawn_detached("release-memory", 64 * 1024, release_thread_loop)) {
    g_worker_running = false;
    // With no thread to serve it, the deadline must not stay behind; callers trim on their own
    // instead.
    g_deadline.reset();
    g_forced = false;
    return false;
  }
  return true;
}

void release_memory_after_task() {
  release_memory_soon();
  g_release_pending.store(true);
  if (!schedule_memory_release(Clock::now() + milliseconds(500), true)) {
    g_release_pending.store(false);
    release_memory_now();
  }
}

bool release_thread_running() {
  std::lock_guard lock(g_mutex);
  return g_worker_running;
}

std::uint64_t last_release_millis() { return g_last_release.load(); }

}  // namespace bm::system
