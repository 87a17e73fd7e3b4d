#include "system/memory_release.h"

#include <malloc.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "system/threads.h"

namespace bm::system {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
std::condition_variable g_changed;
std::optional<Clock::time_point> g_last_trim;
std::optional<Clock::time_point> g_armed;  // the deadline of the deferred give-back
bool g_after_command = false;
bool g_thread_running = false;

void trim_locked() {
  ::malloc_trim(0);
  g_last_trim = Clock::now();
}

void release_thread() {
  std::unique_lock lock(g_mutex);
  while (g_armed) {
    auto deadline = *g_armed;
    if (Clock::now() >= deadline) {
      g_armed.reset();
      g_after_command = false;
      trim_locked();
      break;
    }
    g_changed.wait_until(lock, deadline);
  }
  g_thread_running = false;
}

bool start_release_thread_locked() {
  if (g_thread_running) return true;
  if (!spawn_detached("release-memory", 64 * 1024, release_thread)) return false;
  g_thread_running = true;
  return true;
}

bool arm_locked(Clock::time_point deadline, bool after_command) {
  if (g_armed) {
    if (deadline < *g_armed) g_armed = deadline;
    g_after_command = g_after_command || after_command;
    g_changed.notify_all();
    return true;
  }
  g_armed = deadline;
  g_after_command = after_command;
  if (!start_release_thread_locked()) {
    g_armed.reset();
    g_after_command = false;
    return false;
  }
  return true;
}

}  // namespace

void release_memory_soon() {
  std::lock_guard lock(g_mutex);
  auto now = Clock::now();
  if (!g_last_trim || now - *g_last_trim >= std::chrono::milliseconds(1'000)) {
    trim_locked();
    return;
  }
  if (!arm_locked(*g_last_trim + std::chrono::milliseconds(1'000), false)) trim_locked();
}

bool schedule_memory_release(Clock::time_point deadline, bool after_command) {
  std::lock_guard lock(g_mutex);
  return arm_locked(deadline, after_command);
}

void release_memory_now() {
  std::lock_guard lock(g_mutex);
  g_armed.reset();
  g_after_command = false;
  g_changed.notify_all();
  trim_locked();
}

}  // namespace bm::system
