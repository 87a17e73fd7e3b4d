/*
 * Checks how TimerSchedule picks due jobs, sets their next deadlines and sleeps, and how run_step
 * reports slow steps. A pass runs the due jobs in table order, then each job that ran gets a new
 * deadline, and pass_and_sleep sleeps until the earliest one. No real time passes: a job that
 * takes long moves the test clock itself, so every deadline can be compared exactly with the start
 * time t0.
 */
#include "timers/timer_schedule.h"

#include <functional>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/app_log.h"
#include "test_clock.h"

namespace bm::app::timers {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Collects the names of jobs in the order they ran. The recorded functions hold a pointer to this
// object, so it must stay in place for as long as the schedule can run them.
struct Runs {
  std::vector<std::string> names;
  std::function<void()> record(std::string name) {
    return [this, name] { names.push_back(name); };
  }
};

TEST(TimerSchedule, RunsDueJobsInTableOrderAndSleepsUntilTheEarliestDeadline) {
  TestClock clock;
  Runs runs;
  TimerSchedule schedule({{.name = "a", .first_due = seconds(0), .period = seconds(15), .run = runs.record("a")},
                          {.name = "b", .first_due = seconds(60), .period = seconds(300), .run = runs.record("b")},
                          {.name = "c", .first_due = seconds(0), .period = seconds(20), .run = runs.record("c")}},
                         clock.now(), [] { return false; });
  Instant t0 = clock.now();
  schedule.pass_and_sleep(clock);
  EXPECT_EQ(runs.names, (std::vector<std::string>{"a", "c"}));
  ASSERT_EQ(clock.slept_until.size(), 1u);
  // After the pass the deadlines are 15 s for a, 60 s for b and 20 s for c; the earliest wins.
  EXPECT_EQ(clock.slept_until[0], t0 + seconds(15));

  // Deadlines that fall together run in table order within one pass.
  clock.at = t0 + seconds(60);
  runs.names.clear();
  // At 60 s a and c are overdue and b is due at this very instant, which already counts as due.
  schedule.run_pass(clock);
  EXPECT_EQ(runs.names, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(TimerSchedule, AnOverdueJobRunsOnceAndCountsItsNextDeadlineFromThePass) {
  TestClock clock;
  Runs runs;
  Instant t0 = clock.now();
  TimerSchedule schedule({{.name = "heartbeat", .first_due = seconds(0), .period = seconds(15), .run = runs.record("hb")},
                          {.name = "slow",
                           .first_due = seconds(0),
                           .period = seconds(30),
                           .next_from = NextFrom::after_job,
                           .run = [&] { clock.at += seconds(40); }}},
                         t0, [] { return false; });
  schedule.run_pass(clock);  // the slow job makes this pass take 40 s
  // Counted from the start of the pass (0 + 15), even though the slow job held that pass up until
  // 40 s.
  EXPECT_EQ(schedule.deadline("heartbeat"), t0 + seconds(15));
  EXPECT_EQ(schedule.deadline("slow"), t0 + seconds(70));  // after the job, not after the pass start

  runs.names.clear();
  Instant second_pass = clock.now();
  // This pass starts at 40 s. The heartbeat was due at 15 s and would have come again at 30 s, yet
  // it runs once and is next due at 55 s. The slow job waits for 70 s.
  schedule.run_pass(clock);
  EXPECT_EQ(runs.names.size(), 1u) << "two missed periods must not run twice";
  EXPECT_EQ(schedule.deadline("heartbeat"), second_pass + seconds(15));
}

TEST(TimerSchedule, SkippedJobsKeepTheirDeadline) {
  TestClock clock;
  Runs runs;
  bool measuring = true;
  bool allowed = false;
  Instant t0 = clock.now();
  TimerSchedule schedule(
      {{.name = "guard", .first_due = seconds(0), .period = seconds(10), .measuring_off = true, .run = runs.record("guard")},
       {.name = "report",
        .first_due = seconds(0),
        .period = seconds(900),
        .condition = [&] { return allowed; },
        .run = runs.record("report")}},
      t0, [&] { return measuring; });
  // The guard is held back because measuring is on, the report because its condition is false.
  // Neither counts as a run.
  schedule.run_pass(clock);
  EXPECT_TRUE(runs.names.empty());
  EXPECT_EQ(schedule.deadline("guard"), t0);
  EXPECT_EQ(schedule.deadline("report"), t0);

  measuring = false;
  allowed = true;
  clock.at += seconds(5);
  // Only 5 s have passed, less than either period. Both jobs run because the skipped pass left
  // their deadlines at t0 instead of moving them to 10 s and 900 s.
  schedule.run_pass(clock);
  EXPECT_EQ(runs.names, (std::vector<std::string>{"guard", "report"}));
}

TEST(TimerSchedule, AJobMaySetItsOwnNextDeadline) {
  TestClock clock;
  Instant t0 = clock.now();
  TimerSchedule schedule({{.name = "reporting",
                           .first_due = seconds(0),
                           .run = [] {},
                           .next_deadline = [t0](Instant, Instant after) {
                             // Takes the place of a period. The first pass ends at 0 s, below 300,
                             // so the deadline is 300 s; the second ends at 300 s, no longer below
                             // it, so the deadline is 300 + 900 = 1,200 s.
                             return after - t0 < seconds(300) ? t0 + seconds(300) : after + seconds(900);
                           }}},
                         t0, [] { return false; });
  schedule.run_pass(clock);
  EXPECT_EQ(schedule.deadline("reporting"), t0 + seconds(300));
  clock.at = t0 + seconds(300);
  schedule.run_pass(clock);
  EXPECT_EQ(schedule.deadline("reporting"), t0 + seconds(1'200));
}

TEST(TimerSteps, OnlyStepsOfSixtySecondsOrMoreAreLoggedAsSlow) {
  struct Case {
    milliseconds took;
    bool logged;
  } cases[] = {{milliseconds(59'900), false}, {milliseconds(60'000), true}, {milliseconds(125'500), true}};
  for (const auto& c : cases) {
    TestClock clock;
    testing::LogSince log;
    // The step is timed with the clock passed in, so moving that clock inside the step is enough
    // to make it slow.
    run_step(clock, "start_due_queued_missions", [&] { clock.at += c.took; });
    EXPECT_EQ(log.has("tick step start_due_queued_missions took"), c.logged) << c.took.count();
  }
  EXPECT_EQ(slow_step_line("memory_guard", milliseconds(60'000)).value_or(""),
            "tick step memory_guard took 60s: the timer thread (routines, queued starts, grading, the app-hang "
            "heartbeat) waited for it");
  // 125.5 s is written as 125: the fraction is cut off, not rounded. Finding the text at position
  // 0 checks only how the line begins.
  EXPECT_EQ(slow_step_line("x", milliseconds(125'500)).value_or("").rfind("tick step x took 125s: ", 0), 0u);
}

}  // namespace
}  // namespace bm::app::timers
