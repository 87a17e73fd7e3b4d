/*
 * Holds one optional unlock time and compares it with a replaceable monotonic clock to say whether
 * the tab is open. No timer closes the tab: an expired time is cleared by the next check or touch.
 */
#include "info_tab_lock.h"

#include <mutex>
#include <optional>

#include "system/log.h"

namespace bm::app {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::mutex g_mutex;  // guards g_unlocked_at and g_clock
std::optional<Clock::time_point> g_unlocked_at;
InfoTabClock g_clock;

// Calls a copy of the clock after releasing the mutex. Callers must not hold g_mutex here, since
// it cannot be locked twice by one thread.
Clock::time_point now() {
  InfoTabClock clock;
  {
    std::lock_guard lock(g_mutex);
    clock = g_clock;
  }
  return clock ? clock() : Clock::now();
}

// A clock that reads earlier than the unlock still counts as within the time.
bool within(Clock::time_point at, Clock::time_point unlocked) { return at < unlocked || at - unlocked < 300s; }

}  // namespace

void set_info_tab_clock(InfoTabClock clock) {
  std::lock_guard lock(g_mutex);
  g_clock = std::move(clock);
}

bool info_tab_unlocked_at(Clock::time_point at) {
  {
    std::lock_guard lock(g_mutex);
    if (!g_unlocked_at) return false;
    if (within(at, *g_unlocked_at)) return true;
    // Clearing the time makes the expiry line appear once, not on every later check.
    g_unlocked_at.reset();
  }
  system::log_line("vault", "the Info tab locked itself after 5 minutes");
  return false;
}

bool info_tab_unlocked() { return info_tab_unlocked_at(now()); }

void record_info_tab_unlock(std::optional<Clock::time_point> when) {
  std::lock_guard lock(g_mutex);
  g_unlocked_at = when;
}

void unlock_info_tab() { record_info_tab_unlock(now()); }

bool lock_info_tab() {
  std::lock_guard lock(g_mutex);
  bool had = g_unlocked_at.has_value();
  g_unlocked_at.reset();
  return had;
}

void touch_info_tab() {
  // Read before taking the lock, because now() takes it as well.
  Clock::time_point at = now();
  std::lock_guard lock(g_mutex);
  if (!g_unlocked_at) return;
  if (within(at, *g_unlocked_at))
    g_unlocked_at = at;
  else
    g_unlocked_at.reset();
}

}  // namespace bm::app
