// The Info tab's lock: the monotonic time of the last owner confirmation, in memory
// only, so every start of the program begins locked. The tab counts as unlocked for
// 300 seconds after it; the window's vault commands and the broker's agent requests
// both ask it.
#pragma once
#include <chrono>
#include <functional>
#include <optional>

namespace bm::app {

using InfoTabClock = std::function<std::chrono::steady_clock::time_point()>;
// Replaces the monotonic clock the lock reads; an empty function puts it back. Tests
// drive the 300 seconds with it.
void set_info_tab_clock(InfoTabClock clock);

// False when locked; an unlock 300 seconds old or more locks the tab with a log line.
bool info_tab_unlocked();
bool info_tab_unlocked_at(std::chrono::steady_clock::time_point now);
// Sets (or with none clears) the time of the last confirmation.
void record_info_tab_unlock(std::optional<std::chrono::steady_clock::time_point> when);
// Opens the tab from now.
void unlock_info_tab();
// Clears the time; true when there was one, whether or not it had run out.
bool lock_info_tab();
// Restarts the 300 seconds of an unlocked tab; an expired one locks without a log line.
void touch_info_tab();

}  // namespace bm::app
