/*
 * Exercises the rules that stop a bot's look before it starts (daily budget, active hours,
 * cooldown) and the clock arithmetic that says when a held wake can be tried again. Bots come from
 * watch JSON and minds from plain values, and each call gets its time as an argument, so no test
 * waits for the real clock. Times are seconds made by at() from one fixed UTC midnight. Local
 * dates and minutes also depend on TZ, which the fixture sets to UTC and some tests override in a
 * scope.
 */
#include "bot/watch_hold.h"

#include <optional>
#include <time.h>

#include <gtest/gtest.h>

#include "support/app_log.h"
#include "bot/watch_pass.h"
#include "bot/watch_timers.h"
#include "support/env.h"

namespace bm::bot {
namespace {

// 2026-03-07 00:00:00 UTC as a watch time.
constexpr double kMidnight = 1772841600.0 - kWatchEpochOffset;
// Hours past 23 roll into later days: at(24 + 9, 0) is 09:00 UTC on 8 March. The result is counted
// from UTC midnight whatever TZ says.
double at(int hour, int minute, double seconds = 0) { return kMidnight + hour * 3600 + minute * 60 + seconds; }

// A null text leaves the watch unset, so the bot runs on defaults such as the 180 second cooldown.
// Any other text must be valid JSON, because the parse result is dereferenced unchecked.
Bot bot_with(const char* watch_text) {
  Bot bot;
  bot.name = "scout";
  if (watch_text) bot.watch = *parse_json(watch_text);
  return bot;
}

// The look count only means something together with its day: hold_reason compares the stored day
// with today before it applies the count.
BotMind mind_with(std::optional<double> looked, std::optional<std::string> day = std::nullopt,
                  std::optional<std::int64_t> looks = std::nullopt) {
  BotMind mind;
  mind.looked = looked;
  mind.day = std::move(day);
  mind.looks_today = looks;
  return mind;
}

class WatchHolds : public ::testing::Test {
 protected:
  // Built anew for each test, so the zone is UTC before the test body runs.
  bm::testing::ScopedEnv zone{"TZ", "UTC"};
};

TEST_F(WatchHolds, LocalDatesAndMinutes) {
  EXPECT_EQ(format_event_time(at(12, 0)), "2026-3-7");
  EXPECT_EQ(format_event_time(at(23, 59, 59)), "2026-3-7");
  EXPECT_EQ(format_event_time(at(24, 0)), "2026-3-8");
  EXPECT_EQ(local_minute_of_day(at(5, 59, 59)), 359);
  // One second before zero is still 2000, so watch time starts at 2001-01-01 UTC and negative
  // times round down to the earlier day.
  EXPECT_EQ(format_event_time(-1), "2000-12-31");
  // Seoul is nine hours ahead of UTC: 15:30 UTC is 00:30 on the next local day, which is minute
  // 30.
  bm::testing::ScopedEnv seoul{"TZ", "Asia/Seoul"};
  EXPECT_EQ(format_event_time(at(15, 30)), "2026-3-8");
  EXPECT_EQ(local_minute_of_day(at(15, 30)), 30);
}

TEST_F(WatchHolds, DailyBudgetHoldsBotsThatNeedAnAgentEvenWhenForced) {
  bm::testing::LogSince log;
  const std::string today = "2026-3-7";
  Bot judge = bot_with(R"({"sources":["issues"]})");
  auto spent = mind_with(std::nullopt, today, 48);
  EXPECT_EQ(hold_reason("shop-1", judge, spent, today, at(12, 0), true), "used its 48 looks today");
  EXPECT_EQ(hold_reason("shop-1", judge, spent, today, at(12, 5), false), "used its 48 looks today");
  EXPECT_EQ(log.count("scout skipped in shop-1: used its 48 looks today"), 1u) << "logged once per day and project";
  EXPECT_EQ(hold_reason("shop-1", judge, mind_with(std::nullopt, today, 47), today, at(12, 0), false), std::nullopt);
  EXPECT_EQ(hold_reason("shop-1", judge, mind_with(std::nullopt, "2026-3-6", 500), today, at(12, 0), false), std::nullopt);
  EXPECT_EQ(hold_reason("shop-1", bot_with(nullptr), spent, today, at(12, 0), false), "used its 48 looks today");
  // A bot that only says something needs no agent, so a spent budget does not hold it; a mission
  // does need one.
  EXPECT_EQ(hold_reason("shop-1", bot_with(R"({"action":"say"})"), spent, today, at(12, 0), false), std::nullopt);
  EXPECT_EQ(hold_reason("shop-1", bot_with(R"({"action":"mission"})"), spent, today, at(12, 0), false),
            "used its 48 looks today");
  Bot trigger = bot_with(nullptr);
  trigger.extra.set("workflowTrigger", Json(4));
  EXPECT_TRUE(watch_acts_directly(trigger));
  EXPECT_EQ(hold_reason("shop-1", trigger, spent, today, at(12, 0), false), std::nullopt);
  // The trigger must be a number. The text "4" does not count, so this bot is back among those
  // that need an agent.
  trigger.extra.set("workflowTrigger", Json("4"));
  EXPECT_FALSE(watch_acts_directly(trigger));
}

TEST_F(WatchHolds, ActiveHoursAcrossMidnightAndWithin) {
  Bot night = bot_with(R"({"every":60,"active_hours":"22:00-06:00"})");
  // The start minute is inside the window and the end minute outside. With 22:00-06:00 the window
  // wraps, so 23:10 and 05:59 are allowed while 06:00 and 21:59 are held.
  for (auto [hour, minute, held] : {std::tuple{23, 10, false}, {5, 59, false}, {6, 0, true}, {21, 59, true}}) {
    auto reason = hold_reason("h", night, std::nullopt, "", at(hour, minute), false);
    if (held) EXPECT_EQ(reason, "outside active hours (22:00-06:00)") << hour << ":" << minute;
    else EXPECT_EQ(reason, std::nullopt) << hour << ":" << minute;
  }
  Bot day = bot_with(R"({"every":60,"active_hours":"09:00-17:00"})");
  EXPECT_EQ(hold_reason("h", day, std::nullopt, "", at(9, 0), false), std::nullopt);
  EXPECT_EQ(hold_reason("h", day, std::nullopt, "", at(17, 0), false), "outside active hours (09:00-17:00)");
  // Force lifts the active hours, unlike the daily budget.
  EXPECT_EQ(hold_reason("h", day, std::nullopt, "", at(17, 0), true), std::nullopt);
}

TEST_F(WatchHolds, Cooldown) {
  Bot plain = bot_with(nullptr);
  // The age is cut to whole seconds for the text, 179.9 to 179, and the hold ends at exactly 180.
  EXPECT_EQ(hold_reason("h", plain, mind_with(at(12, 0)), "", at(12, 0, 179.9), false), "looked 179s ago (cooldown 180s)");
  EXPECT_EQ(hold_reason("h", plain, mind_with(at(12, 0)), "", at(12, 3), false), std::nullopt);
  Bot short_wait = bot_with(R"({"every":60,"cooldown":10})");
  EXPECT_EQ(short_wait.watch->at("cooldown"), 10) << "stored as given; read as 30";
  EXPECT_EQ(hold_reason("h", short_wait, mind_with(at(12, 0)), "", at(12, 0, 20), false), "looked 20s ago (cooldown 30s)");
  // A look stamped an hour ahead, as after a clock set back, counts as 0 seconds old and still
  // holds.
  EXPECT_EQ(hold_reason("h", plain, mind_with(at(13, 0)), "", at(12, 0), false), "looked 0s ago (cooldown 180s)");
  EXPECT_EQ(hold_reason("h", plain, mind_with(at(12, 0)), "", at(12, 0, 1), true), std::nullopt);
  EXPECT_EQ(hold_reason("h", plain, std::nullopt, "", at(12, 0), false), std::nullopt);
}

TEST_F(WatchHolds, TheNextLocalMinuteAndMidnight) {
  // The C library keeps its own parsed copy of the zone; tzset() makes it read TZ again.
  tzset();
  EXPECT_EQ(next_local_minute(540, at(8, 59)), at(9, 0));
  // 540 is 9 * 60, or 09:00. Thirty seconds past it, the answer is already tomorrow's.
  EXPECT_EQ(next_local_minute(540, at(9, 0, 30)), at(24 + 9, 0));
  EXPECT_EQ(next_local_minute(540, at(9, 0)), at(24 + 9, 0)) << "the minute itself counts as passed";
  EXPECT_EQ(next_local_midnight(at(23, 59, 59)), at(24, 0));
  EXPECT_EQ(next_local_midnight(at(0, 0)), at(24, 0));
}

TEST(WatchTime, LocalDaysAndMidnightsFollowTheZoneAndItsClockChanges) {
  {
    bm::testing::ScopedEnv zone{"TZ", "Asia/Seoul"};
    tzset();
    EXPECT_EQ(format_event_time(at(14, 59)), "2026-3-7") << "23:59 in Seoul";
    EXPECT_EQ(format_event_time(at(15, 0)), "2026-3-8") << "the local day, not the UTC one";
    // 03:00 UTC is noon in Seoul, so the next midnight there is 15:00 UTC on the same UTC day.
    EXPECT_EQ(next_local_midnight(at(3, 0)), at(15, 0));
  }
  {
    bm::testing::ScopedEnv zone{"TZ", "Europe/Berlin"};
    tzset();
    // 2026-03-29 has 23 hours in Berlin: its local midnight is 22:00 UTC, not 23:00.
    double sunday_start = at(22 * 24 + 23, 0);  // 2026-03-29 00:00 CET
    EXPECT_EQ(next_local_midnight(sunday_start), sunday_start + 23 * 3600);
    EXPECT_EQ(next_local_minute(9 * 60, sunday_start), sunday_start + 8 * 3600) << "09:00 CEST";
  }
  tzset();
}

// The reason text picks the rule, and the answer is a time later than now or nothing. "busy and
// debouncing" gets no time although the mind has a debounce end, so finding the word somewhere in
// the text is not enough.
TEST_F(WatchHolds, HeldWakesNameWhenToTryAgain) {
  tzset();
  double now = at(12, 0);
  Bot plain = bot_with(R"({"sources":["docs"],"cooldown":10})");
  Bot bare = bot_with(nullptr);
  Bot hours = bot_with(R"({"sources":["docs"],"active_hours":"09:00-17:00"})");
  BotMind mind = mind_with(now - 20);
  mind.debounce_until = now + 1;
  EXPECT_EQ(held_wake_retry_time(plain, mind, "busy and debouncing", now), std::nullopt);
  EXPECT_EQ(held_wake_retry_time(plain, mind, "debouncing (1s left)", now), now + 1);
  mind.debounce_until = now;
  EXPECT_EQ(held_wake_retry_time(plain, mind, "debouncing", now), std::nullopt);
  EXPECT_EQ(held_wake_retry_time(bare, std::nullopt, "outside active hours", now), std::nullopt);
  EXPECT_EQ(held_wake_retry_time(hours, std::nullopt, "outside active hours 09:00-17:00", now), at(24 + 9, 0))
      << "no mind is needed to know when the hours open";
  EXPECT_EQ(held_wake_retry_time(bare, std::nullopt, "48 looks today", now), at(24, 0));
  // The look was at now - 20 and a cooldown of 10 is read as 30, which leaves now + 10.
  EXPECT_EQ(held_wake_retry_time(plain, mind, "looked 20s ago", now), now + 10) << "a cooldown of 10";
  BotMind passed = mind_with(now - 100);
  passed.passes = 20;
  // After 20 passes the wait is 1800 seconds from the look: now - 100 + 1800 is now + 1700.
  EXPECT_EQ(held_wake_retry_time(bare, passed, "passed 20 times", now), now + 1700);
  passed.passes.reset();
  EXPECT_EQ(held_wake_retry_time(bare, passed, "passed", now), now + 80) << "looked + 180";
  EXPECT_EQ(held_wake_retry_time(bare, std::nullopt, "passed", now), std::nullopt);
  // The 180 seconds ended at now - 20, so there is nothing left to wait for.
  EXPECT_EQ(held_wake_retry_time(bare, mind_with(now - 200), "looked 200s ago", now), std::nullopt);
}

TEST(WatchTime, UpcomingOccurrencesKeepTheComingTimedStartsOnce) {
  auto event = [](double start, bool all_day = false) {
    calendar::Event e;
    e.start = start;
    e.all_day = all_day;
    return e;
  };
  double now = 1000;
  // A start at now stays and one 2 seconds ago goes. Starts 0.4 seconds apart become one, while
  // 0.6 apart stay two. The all-day event is dropped, and so is the last, one second past the
  // horizon of 366 days and 30 minutes.
  std::vector<calendar::Event> events{event(now), event(now - 2), event(now + 50), event(now + 50.4),
                                      event(now + 80), event(now + 80.6), event(now + 10, true),
                                      event(now + 1800 + 31622400 + 1)};
  EXPECT_EQ(upcoming_occurrences(events, now), (std::vector<double>{now, now + 50, now + 80, now + 80.6}));
  EXPECT_TRUE(upcoming_occurrences({}, now).empty());
}

}  // namespace
}  // namespace bm::bot
