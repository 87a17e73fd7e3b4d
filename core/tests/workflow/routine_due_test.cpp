// When a routine's latest time fell and whether the scheduler's call should run it.
#include "workflow/routine_due.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace bm::workflow {
namespace {

// Unix seconds at the start of 2001 in UTC. Workflows and runs store their times counted from
// there, while the checks take and give Unix seconds.
constexpr double kEpoch2001 = 978307200.0;
// Thursday 2026-12-24 12:00:00 UTC.
constexpr std::int64_t kNoon = 1798113600;

// Made thirty days before noon unless a test says otherwise, so that the creation time does not
// rule out the routine's times. The one step matters too, as a workflow without steps counts as
// off.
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

// For starts on whole seconds; the run ends one second later.
Run started_at(std::int64_t unix) {
  Run run;
  run.id = 1;
  run.started = static_cast<double>(unix) - kEpoch2001;
  run.ended = run.started + 1;
  return run;
}

TEST(RoutineDue, TheLatestTimeIsTodaysOrAnEarlierDaysInLocalTime) {
  // At noon 11:30 is half an hour back, but 13:00 has not come yet, so yesterday's counts, 23
  // hours back.
  EXPECT_EQ(latest_routine_time(with(daily(11, 30)), kNoon, 0), kNoon - 1800);
  EXPECT_EQ(latest_routine_time(with(daily(13, 0)), kNoon, 0), kNoon - 23 * 3600);
  // Two hours east of UTC, 13:00 local is 11:00 UTC, already past.
  EXPECT_EQ(latest_routine_time(with(daily(13, 0)), kNoon, 7200), kNoon - 3600);

  Routine weekly = daily(9, 0);
  weekly.kind = "weekly";
  // Weekdays count from Sunday as 1, which makes Monday 2 and Thursday 5. Their order in the list
  // does not matter.
  weekly.weekdays = std::vector<std::int64_t>{2};  // Monday: three days back
  EXPECT_EQ(latest_routine_time(with(weekly), kNoon, 0), kNoon - 3 * 86400 - 3 * 3600);
  weekly.weekdays = std::vector<std::int64_t>{5, 2};  // Thursday: today
  EXPECT_EQ(latest_routine_time(with(weekly), kNoon, 0), kNoon - 3 * 3600);

  Routine window;
  window.kind = "every";
  window.minutes = 45;
  window.from = 9;
  window.to = 18;
  // A time equal to now has already come. One second earlier the latest is 11:15.
  EXPECT_EQ(latest_routine_time(with(window), kNoon, 0), kNoon);  // 9:00, 9:45, ... 12:00
  EXPECT_EQ(latest_routine_time(with(window), kNoon - 1, 0), kNoon - 45 * 60);  // 11:15
  Routine off;
  off.kind = "none";
  EXPECT_FALSE(latest_routine_time(with(off), kNoon, 0));
}

// Takes a fraction of a second or NaN as the start, and sets no end.
Run started_at_exactly(double unix) {
  Run run;
  run.id = 2;
  run.started = unix - kEpoch2001;
  return run;
}

TEST(RoutineDue, TheCheckGivesTheDueMomentOrOneReason) {
  constexpr std::int64_t kMidnight = kNoon - 12 * 3600;
  const double h = 3600.0;
  using Due = std::expected<double, std::string>;
  struct Case {
    const char* name;
    Workflow workflow;
    // Qualified because the test body is a member of a class derived from testing::Test, whose own
    // private Run would be found first.
    std::vector<workflow::Run> runs;
    std::int64_t now;
    std::int32_t offset;
    Due due;
  };
  Routine every;
  // Without from and to, the interval counts from the latest start, or from creation if there was
  // no run. With 60 minutes, a start 59 minutes ago is close enough and one 58 minutes ago is not.
  every.kind = "every";
  every.minutes = 60;
  Routine window = every;
  // With from and to, the routine has fixed times of day as a daily one has: at 12:20 the due
  // moment is 12:00, and at 8:30 today's first time is still to come.
  window.from = 9;
  window.to = 17;
  Routine off;
  off.kind = "none";
  Workflow no_steps = with(daily(9, 0));
  no_steps.steps.clear();
  const Routine at_nine = daily(9, 0);
  // Forty minutes past nine, so the 09:00 time is still within the hour in which it may be run
  // late. At 10:01 it is not.
  const std::int64_t t0920 = kMidnight + 9 * 3600 + 40 * 60;
  const Case cases[] = {
      {"off", with(off), {}, kNoon, 0, std::unexpected("its routine is off (none)")},
      {"hour 25 is off", with(daily(25, 0)), {}, kNoon, 0, std::unexpected("its routine is off (daily 25:00)")},
      {"no steps", no_steps, {}, kNoon, 0, std::unexpected("its routine is off (daily 09:00)")},
      {"interval short by 60 s", with(every), {started_at(kNoon - 59 * 60)}, kNoon, 0, Due(kNoon)},
      {"interval short by 120 s", with(every), {started_at(kNoon - 58 * 60)}, kNoon, 0,
       std::unexpected("its interval of 60 min has not passed since the last run")},
      {"never run: due an interval after it was made", with(every, kNoon - 3 * h), {}, kNoon, 0, Due(kNoon - 2 * h)},
      {"runs in any order, NaN passed over",
       with(every),
       {started_at(kNoon - 5 * h), started_at(kNoon - 600), started_at_exactly(std::nan("")), started_at(kNoon - 3 * h)},
       kNoon,
       0,
       std::unexpected("its interval of 60 min has not passed since the last run")},
      {"window follows the time rule", with(window), {started_at(kMidnight + 11 * 3600)}, kMidnight + 12 * 3600 + 1200,
       0, Due(kMidnight + 12 * 3600)},
      {"window before its first hour", with(window), {}, kMidnight + 8 * 3600 + 1800, 0,
       std::unexpected("no time of its routine came within the last hour (every 60 min 09:00-17:00)")},
      {"daily, unrun", with(at_nine), {}, t0920, 0, Due(kMidnight + 9 * 3600)},
      {"daily, over an hour late", with(at_nine), {}, kMidnight + 10 * 3600 + 60, 0,
       std::unexpected("no time of its routine came within the last hour (daily 09:00)")},
      {"daily, run a fraction after", with(at_nine), {started_at_exactly(kMidnight + 9 * 3600 + 0.4)}, t0920, 0,
       std::unexpected("its time was already run (daily 09:00)")},
      {"daily, run half a second before", with(at_nine), {started_at_exactly(kMidnight + 9 * 3600 - 0.5)}, t0920, 0,
       std::unexpected("its time was already run (daily 09:00)")},
      {"daily, run two seconds before", with(at_nine), {started_at(kMidnight + 9 * 3600 - 2)}, t0920, 0,
       Due(kMidnight + 9 * 3600)},
      {"made after today's time", with(at_nine, kMidnight + 9 * 3600 + 600), {}, kMidnight + 9 * 3600 + 1800, 0,
       std::unexpected("no time of its routine came within the last hour (daily 09:00)")},
      {"local time: 09:00 at +09:00 is midnight UTC", with(at_nine), {}, kMidnight + 60, 9 * 3600, Due(kMidnight)},
  };
  // A run starting half a second before 09:00 counts as that time's run, but one two seconds
  // before does not. A workflow made at 09:10 does not owe the 09:00 that came before it.
  for (const auto& c : cases) EXPECT_EQ(routine_due_check(c.workflow, c.runs, c.now, c.offset), c.due) << c.name;
}

TEST(RoutineDue, OptionalTextsAreTrimmedAndBlankOnesAreNone) {
  EXPECT_EQ(non_blank_text(std::nullopt), std::nullopt);
  EXPECT_EQ(non_blank_text(""), std::nullopt);
  // The last character is the ideographic space, which is trimmed like the ASCII ones. Spaces
  // inside a text stay.
  EXPECT_EQ(non_blank_text(" \n\t\u3000"), std::nullopt);
  EXPECT_EQ(non_blank_text("  Sales  leads \n"), "Sales  leads");
}

}  // namespace
}  // namespace bm::workflow
