/*
 * Checks the arithmetic of repeating events and the validation of an event before it is stored.
 * Expected times are built from wall-clock dates with local(), so a test states what a person in
 * Berlin would see on the clock, and the daylight saving changes of 2026 fall inside several
 * cases. The EventTimes fixture sets that time zone, and local() is right only while it is in
 * force.
 */
#include "calendar/event_times.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <optional>

#include "support/env.h"

namespace bm::calendar {
namespace {

double local(int year, int month, int day, int hour = 0) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  // Lets mktime work out whether summer time applies on that date; a fixed value would shift half
  // of the year's results by an hour.
  parts.tm_isdst = -1;
  return static_cast<double>(std::mktime(&parts)) - kUnixAt2001;
}

class EventTimes : public ::testing::Test {
 protected:
  // The zone member below is constructed before SetUp runs, so TZ is already set when the C
  // library reads it here.
  void SetUp() override { ::tzset(); }
  bm::testing::ScopedEnv zone{"TZ", "Europe/Berlin"};
};

Repeat rule(std::string freq, std::int64_t interval, std::optional<double> until, std::optional<std::int64_t> count,
            std::optional<std::vector<std::int64_t>> weekdays = std::nullopt) {
  Repeat r;
  r.freq = std::move(freq);
  r.interval = interval;
  r.until = until;
  r.count = count;
  r.weekdays = std::move(weekdays);
  return r;
}

Event series(double start, Repeat rule) {
  Event e;
  e.id = "x";
  e.title = "t";
  e.start = start;
  // One hour long, in seconds.
  e.end = start + 3600;
  e.repeats = std::move(rule);
  return e;
}

// The rules the cases pin down: until is inclusive (5 April is produced), while the bound is
// exclusive (15 January is not). Count covers only dates that exist, so three monthly times from
// 31 January reach 31 May. Weekdays are numbered from Sunday as 1, which makes 3 and 5 Tuesday and
// Thursday.
TEST_F(EventTimes, RulesProduceLocalTimesWithinTheirBounds) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    const char* name;
    Event event;
    double bound;
    std::vector<double> want;
  } cases[] = {
      {"daily across the spring change keeps 09:00",
       series(local(2026, 3, 28, 9), rule("DAILY", 1, std::nullopt, 3)),
       inf,
       {local(2026, 3, 28, 9), local(2026, 3, 29, 9), local(2026, 3, 30, 9)}},
      {"every second day until a time",
       series(local(2026, 4, 1, 9), rule("DAILY", 2, local(2026, 4, 5, 9), std::nullopt)),
       inf,
       {local(2026, 4, 1, 9), local(2026, 4, 3, 9), local(2026, 4, 5, 9)}},
      {"monthly on the 31st passes over short months",
       series(local(2026, 1, 31, 8), rule("MONTHLY", 1, std::nullopt, 3)),
       inf,
       {local(2026, 1, 31, 8), local(2026, 3, 31, 8), local(2026, 5, 31, 8)}},
      {"weekly on Tuesday and Thursday from a Tuesday",
       series(local(2026, 6, 2, 7), rule("WEEKLY", 1, std::nullopt, 4, std::vector<std::int64_t>{3, 5})),
       inf,
       {local(2026, 6, 2, 7), local(2026, 6, 4, 7), local(2026, 6, 9, 7), local(2026, 6, 11, 7)}},
      {"an unbounded rule stops at the bound", series(local(2026, 1, 1), rule("WEEKLY", 1, std::nullopt, std::nullopt)),
       local(2026, 1, 15), {local(2026, 1, 1), local(2026, 1, 8)}},
      {"yearly on 29 February waits for leap years",
       series(local(2028, 2, 29, 12), rule("YEARLY", 1, std::nullopt, 2)),
       inf,
       {local(2028, 2, 29, 12), local(2032, 2, 29, 12)}},
  };
  for (auto& c : cases) EXPECT_EQ(expand_occurrences(c.event, c.bound), c.want) << c.name;

  Event skipped = cases[0].event;
  // A skipped time need not match exactly: 0.3 seconds off still removes the 29 March occurrence.
  skipped.skipped = std::vector<double>{local(2026, 3, 29, 9) + 0.3};
  EXPECT_EQ(expand_occurrences(skipped, inf), (std::vector<double>{local(2026, 3, 28, 9), local(2026, 3, 30, 9)}));
  // The answer is 2 although one of the two earlier times is skipped, so skipped times still count
  // towards the position in the series.
  EXPECT_EQ(times_before(skipped, local(2026, 3, 30, 9)), 2);
  // A time within about half a second is taken as the occurrence, and the exact occurrence time is
  // returned: 0.4 off matches, 0.6 does not.
  EXPECT_EQ(is_event_time(skipped, local(2026, 3, 30, 9) + 0.4), local(2026, 3, 30, 9));
  EXPECT_FALSE(is_event_time(skipped, local(2026, 3, 30, 9) + 0.6));
  Event single = cases[0].event;
  single.repeats.reset();
  // Without a repeat rule there are no occurrences, so not even the event's own start matches.
  EXPECT_FALSE(is_event_time(single, single.start));
}

TEST_F(EventTimes, ValidationTrimsClampsAndLaysAllDayEventsOnMidnights) {
  Event e = series(local(2026, 10, 24, 15), Repeat{});
  e.repeats.reset();
  e.title = "  \u00e9t\u00e9  ";
  // Exactly at the limit and so accepted; the one character added further down makes it 4001.
  e.note = std::string(4000, 'n');
  e.remind = 90000;
  e.all_day = true;
  e.end = local(2026, 10, 25, 15);  // the autumn change lies in between
  // Validation edits the event in place, so the checks that follow read the corrected fields.
  ASSERT_TRUE(validate_event_title(e));
  EXPECT_EQ(e.title, "\u00e9t\u00e9");
  EXPECT_EQ(e.remind, 40320);
  EXPECT_EQ(e.start, local(2026, 10, 24));
  EXPECT_EQ(e.end, local(2026, 10, 26));
  // The end moves up to the next midnight, so two calendar days are covered. 25 October lasts 25
  // hours, which gives 24 + 25 = 49 and not 48.
  EXPECT_EQ(e.end - e.start, 49 * 3600.0);
  e.note += "n";
  EXPECT_EQ(validate_event_title(e).error(), "A note is at most 4000 characters.");
  e.note.clear();
  e.title = std::string(200, 'a');
  EXPECT_TRUE(validate_event_title(e));
  EXPECT_EQ(shift_days_local(-1, local(2026, 3, 30, 9)), local(2026, 3, 29, 9));
}

}  // namespace
}  // namespace bm::calendar
