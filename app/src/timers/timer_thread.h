// The desktop program's one thread for periodic work, named "timers".
#pragma once
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "timers/timer_schedule.h"

namespace bm::app::timers {

inline constexpr std::size_t kTimerStackBytes = 262'144;

struct TimerContext {
  std::filesystem::path data;
  // Queues work on the GUI loop; fails when the loop no longer takes jobs.
  std::function<std::expected<void, std::string>(std::function<void()>)> run_on_main;
  // The wall clock in seconds since 2001-01-01 UTC, for what is due by the calendar
  // (the commanders' daily reigns); the system clock when unset.
  std::function<double()> now_since_2001{};
};

// How long the HQ pass sleeps after a pass at `now`: until the next reign is due, at
// least 1 s and at most an hour (an hour when no HQ can reign).
std::chrono::seconds hq_reign_wait(const std::filesystem::path& data, double now);

// A thread of that kind runs: set by the timer before it starts the thread, cleared by
// the thread when it ends.
extern std::atomic<bool> tool_stall_mark;
extern std::atomic<bool> line_watch_mark;
extern std::atomic<bool> auto_answer_mark;
extern std::atomic<bool> hq_held_mark;

// Starts a detached job thread with the timer's stack size. When the thread cannot be
// created it logs "no thread for {}: {}" and clears the mark, if any.
void spawn_named_thread(const char* name, std::function<void()> job, std::atomic<bool>* mark = nullptr);

// The jobs of one timer, in pass order.
// The usage-limit read on a thread of its own (after 2 s when asked); a change is
// announced to the window as the "agents" area.
void start_usage_refresh(const char* name, std::filesystem::path data, bool wait_first);

std::vector<TimerJob> timer_jobs(const TimerContext& context, TimerClock& clock);

// The thread body: start steps, then passes forever. Returns only in a smoke run.
void timer_thread(const TimerContext& context, TimerClock& clock);

// Starts the "timers" thread once per process.
void start_timer_thread(TimerContext context);

}  // namespace bm::app::timers
