// The timer thread's job table and its passes, kept apart from real time so a test
// can drive passes with a clock of its own.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::app::timers {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// What the timer reads time from and sleeps on; the real one is the monotonic clock.
class TimerClock {
 public:
  virtual ~TimerClock() = default;
  virtual Instant now() = 0;
  virtual void sleep_until(Instant when) = 0;
};

TimerClock& monotonic_clock();

enum class NextFrom { pass_start, after_job };

struct TimerJob {
  std::string name{};
  Clock::duration first_due{};
  Clock::duration period{};
  NextFrom next_from = NextFrom::pass_start;
  // Skipped in a measuring run; a skipped job keeps its deadline.
  bool measuring_off = false;
  // Any other condition; a job whose condition fails is skipped the same way.
  std::function<bool()> condition{};
  std::function<void()> run{};
  // Where a job sets its own next deadline (given the pass start and the instant right
  // after it ran); the period is used when this is empty.
  std::function<Instant(Instant pass_start, Instant after)> next_deadline{};
};

class TimerSchedule {
 public:
  // The first deadlines count from t0.
  TimerSchedule(std::vector<TimerJob> jobs, Instant t0, std::function<bool()> measuring);

  // Runs every job that is due at the pass start, in table order, and gives the
  // earliest deadline afterwards.
  Instant run_pass(TimerClock& clock);
  // One pass, then a sleep until the earliest deadline.
  void pass_and_sleep(TimerClock& clock);

  Instant deadline(std::string_view job) const;
  Instant t0() const { return m_t0; }

 private:
  struct Entry {
    TimerJob job;
    Instant deadline;
  };
  std::vector<Entry> m_entries;
  Instant m_t0;
  std::function<bool()> m_measuring;
};

// Runs a step on the calling thread and logs it under "timers" when it took 60 s or
// more.
void run_step(TimerClock& clock, std::string_view name, const std::function<void()>& step);
// The slow-step line for a step of that many whole seconds, or nothing under 60.
std::optional<std::string> slow_step_line(std::string_view name, Clock::duration took);

}  // namespace bm::app::timers
