/*
 * Holds a table of jobs with one deadline each and runs the due ones in passes on the calling
 * thread. A pass reads the clock once to decide what is due, runs those jobs in table order, moves
 * their deadlines and returns the earliest one, which pass_and_sleep then sleeps towards. Jobs
 * share the thread, so a long one delays all that follow; run_step exists to make such delays
 * visible in the log.
 */
#include "timers/timer_schedule.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <thread>

#include "system/log.h"

namespace bm::app::timers {

namespace {

class Monotonic final : public TimerClock {
 public:
  Instant now() override { return Clock::now(); }
  // sleep_until goes on after a signal for the rest of its time.
  void sleep_until(Instant when) override { std::this_thread::sleep_until(when); }
};

}  // namespace

TimerClock& monotonic_clock() {
  static Monotonic clock;
  return clock;
}

TimerSchedule::TimerSchedule(std::vector<TimerJob> jobs, Instant t0, std::function<bool()> measuring)
    : m_t0(t0), m_measuring(std::move(measuring)) {
  m_entries.reserve(jobs.size());
  for (auto& job : jobs) {
    Instant first = t0 + job.first_due;
    m_entries.push_back({std::move(job), first});
  }
}

Instant TimerSchedule::run_pass(TimerClock& clock) {
  Instant pass_start = clock.now();
  for (auto& entry : m_entries) {
    // Compared with the start of the pass, so a job that falls due while an earlier one runs waits
    // for the next pass.
    if (pass_start < entry.deadline) continue;
    const TimerJob& job = entry.job;
    if (job.measuring_off && m_measuring && m_measuring()) continue;
    if (job.condition && !job.condition()) continue;
    if (job.run) job.run();
    // With a pass starting at 100 s, a job ending at 103 s and a period of 15 s, pass_start gives
    // a deadline of 115 s and after_job one of 118 s. The clock is read again only where the later
    // instant is needed.
    Instant after = job.next_from == NextFrom::after_job || job.next_deadline ? clock.now() : pass_start;
    // Counted from this pass, never from the missed deadline: no catching up.
    entry.deadline = job.next_deadline ? job.next_deadline(pass_start, after) : after + job.period;
  }
  Instant earliest = Instant::max();
  for (const auto& entry : m_entries) earliest = std::min(earliest, entry.deadline);
  return earliest;
}

void TimerSchedule::pass_and_sleep(TimerClock& clock) {
  Instant earliest = run_pass(clock);
  // The clock is read again because the jobs took time; when they ran past the earliest deadline,
  // the next pass follows without a sleep.
  if (earliest != Instant::max() && clock.now() < earliest) clock.sleep_until(earliest);
}

Instant TimerSchedule::deadline(std::string_view job) const {
  for (const auto& entry : m_entries)
    if (entry.job.name == job) return entry.deadline;
  // An unknown name gives the largest instant, which reads as never due.
  return Instant::max();
}

std::optional<std::string> slow_step_line(std::string_view name, Clock::duration took) {
  // The cast drops the fraction, so a step of 59.9 s counts as 59 and gives no line.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(took).count();
  if (seconds < 60) return std::nullopt;
  return fmt::format(
      "tick step {} took {}s: the timer thread (routines, queued starts, grading, the app-hang heartbeat) waited for it",
      name, seconds);
}

void run_step(TimerClock& clock, std::string_view name, const std::function<void()>& step) {
  Instant start = clock.now();
  step();
  if (auto line = slow_step_line(name, clock.now() - start)) system::log_line("timers", *line);
}

}  // namespace bm::app::timers
