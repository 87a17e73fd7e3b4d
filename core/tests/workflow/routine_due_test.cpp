// When a routine's latest time fell and whether the scheduler's call should run it.
#include "workflow/routine_due.h"

#include <gtest/gtest.h>

namespace bm::workflow {
namespace {

constexpr double kEpoch2001 = 978307200.0;
// Thursday 2026-12-24 12:00:00 UTC.
constexpr std::int64_t kNoon = 1798113600;

Workflow with(Routine routine, double created_unix = kNoon - 30 * 86400) {
  Workflow workflow;
  workflow.id = 1;
  workflow.name = "w";
  Step step;
  step.kind = "shell";
  step.command = "true";
  workflow.steps = {step};
  workflow.routine = std::move(routine);
  workflow.created = created_unix - kEpoch2001;
  return workflow;
}

Routine daily(std::int64_t hour, std::int64_t minute) {
  Routine routine;
  routine.kind = "daily";
  routine.hour = hour;
  routine.minute = minute;
  return routine;
}

Run started_at(std::int64_t unix) {
  Run run;
  run.id = 1;
  run.started = static_cast<double>(unix) - kEpoch2001;
  run.ended = run.started + 1;
  return run;
}

TEST(RoutineDue, TheLatestTimeIsTodaysOrAnEarlierDaysInLocalTime) {
  EXPECT_EQ(latest_routine_time(with(daily(11, 30)), kNoon, 0), kNoon - 1800);
  EXPECT_EQ(latest_routine_time(with(daily(13, 0)), kNoon, 0), kNoon - 23 * 3600);
  // Two hours east of UTC, 13:00 local is 11:00 UTC, already past.
  EXPECT_EQ(latest_routine_time(with(daily(13, 0)), kNoon, 7200), kNoon - 3600);

  Routine weekly = daily(9, 0);
  weekly.kind = "weekly";
  weekly.weekdays = std::vector<std::int64_t>{2};  // Monday: three days back
  EXPECT_EQ(latest_routine_time(with(weekly), kNoon, 0), kNoon - 3 * 86400 - 3 * 3600);
  weekly.weekdays = std::vector<std::int64_t>{5, 2};  // Thursday: today
  EXPECT_EQ(latest_routine_time(with(weekly), kNoon, 0), kNoon - 3 * 3600);

  Routine window;
  window.kind = "every";
  window.minutes = 45;
  window.from = 9;
  window.to = 18;
  EXPECT_EQ(latest_routine_time(with(window), kNoon, 0), kNoon);  // 9:00, 9:45, ... 12:00
  EXPECT_EQ(latest_routine_time(with(window), kNoon - 1, 0), kNoon - 45 * 60);  // 11:15
  Routine off;
  off.kind = "none";
  EXPECT_FALSE(latest_routine_time(with(off), kNoon, 0));
}

TEST(RoutineDue, AScheduledCallRunsOnlyWithinTheHourAfterAnUnrunTime) {
  struct Case {
    const char* name;
    Workflow workflow;
    std::vector<workflow::Run> runs;
    std::optional<std::string> reason;
  };
  Routine every;
  every.kind = "every";
  every.minutes = 30;
  Workflow no_steps = with(daily(11, 30));
  no_steps.steps.clear();
  const Case cases[] = {
      {"due", with(daily(11, 30)), {started_at(kNoon - 86400)}, std::nullopt},
      {"already run", with(daily(11, 30)), {started_at(kNoon - 1801)}, "its time was already run (daily 11:30)"},
      {"over an hour ago", with(daily(10, 59)), {}, "no time of its routine came within the last hour (daily 10:59)"},
      {"made after its time", with(daily(11, 30), kNoon - 600), {},
       "no time of its routine came within the last hour (daily 11:30)"},
      {"no steps", no_steps, {}, "its routine is off (daily 11:30)"},
      {"interval passed", with(every), {started_at(kNoon - 30 * 60 + 90)}, std::nullopt},
      {"interval not passed", with(every), {started_at(kNoon - 30 * 60 + 91)},
       "its interval of 30 min has not passed since the last run"},
  };
  for (const auto& c : cases) EXPECT_EQ(routine_due_reason(c.workflow, c.runs, kNoon, 0), c.reason) << c.name;
}

}  // namespace
}  // namespace bm::workflow
