#include "bot/watch_hold.h"

#include <gtest/gtest.h>

#include "support/app_log.h"
#include "support/env.h"

namespace bm::bot {
namespace {

// 2026-03-07 00:00:00 UTC as a watch time.
constexpr double kMidnight = 1772841600.0 - kWatchEpochOffset;
double at(int hour, int minute, double seconds = 0) { return kMidnight + hour * 3600 + minute * 60 + seconds; }

Bot bot_with(const char* watch_text) {
  Bot bot;
  bot.name = "scout";
  if (watch_text) bot.watch = *parse_json(watch_text);
  return bot;
}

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
  bm::testing::ScopedEnv zone{"TZ", "UTC"};
};

TEST_F(WatchHolds, LocalDatesAndMinutes) {
  EXPECT_EQ(local_date_text(at(12, 0)), "2026-3-7");
  EXPECT_EQ(local_date_text(at(23, 59, 59)), "2026-3-7");
  EXPECT_EQ(local_date_text(at(24, 0)), "2026-3-8");
  EXPECT_EQ(local_minute_of_day(at(5, 59, 59)), 359);
  EXPECT_EQ(local_date_text(-1), "2000-12-31");
  bm::testing::ScopedEnv seoul{"TZ", "Asia/Seoul"};
  EXPECT_EQ(local_date_text(at(15, 30)), "2026-3-8");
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
  EXPECT_EQ(hold_reason("shop-1", bot_with(R"({"action":"say"})"), spent, today, at(12, 0), false), std::nullopt);
  EXPECT_EQ(hold_reason("shop-1", bot_with(R"({"action":"mission"})"), spent, today, at(12, 0), false),
            "used its 48 looks today");
  Bot trigger = bot_with(nullptr);
  trigger.extra.set("workflowTrigger", Json(4));
  EXPECT_TRUE(watch_acts_directly(trigger));
  EXPECT_EQ(hold_reason("shop-1", trigger, spent, today, at(12, 0), false), std::nullopt);
  trigger.extra.set("workflowTrigger", Json("4"));
  EXPECT_FALSE(watch_acts_directly(trigger));
}

TEST_F(WatchHolds, ActiveHoursAcrossMidnightAndWithin) {
  Bot night = bot_with(R"({"every":60,"active_hours":"22:00-06:00"})");
  for (auto [hour, minute, held] : {std::tuple{23, 10, false}, {5, 59, false}, {6, 0, true}, {21, 59, true}}) {
    auto reason = hold_reason("h", night, std::nullopt, "", at(hour, minute), false);
    if (held) EXPECT_EQ(reason, "outside active hours (22:00-06:00)") << hour << ":" << minute;
    else EXPECT_EQ(reason, std::nullopt) << hour << ":" << minute;
  }
  Bot day = bot_with(R"({"every":60,"active_hours":"09:00-17:00"})");
  EXPECT_EQ(hold_reason("h", day, std::nullopt, "", at(9, 0), false), std::nullopt);
  EXPECT_EQ(hold_reason("h", day, std::nullopt, "", at(17, 0), false), "outside active hours (09:00-17:00)");
  EXPECT_EQ(hold_reason("h", day, std::nullopt, "", at(17, 0), true), std::nullopt);
}

TEST_F(WatchHolds, Cooldown) {
  Bot plain = bot_with(nullptr);
  EXPECT_EQ(hold_reason("h", plain, mind_with(at(12, 0)), "", at(12, 0, 179.9), false), "looked 179s ago (cooldown 180s)");
  EXPECT_EQ(hold_reason("h", plain, mind_with(at(12, 0)), "", at(12, 3), false), std::nullopt);
  Bot short_wait = bot_with(R"({"every":60,"cooldown":10})");
  EXPECT_EQ(short_wait.watch->at("cooldown"), 10) << "stored as given; read as 30";
  EXPECT_EQ(hold_reason("h", short_wait, mind_with(at(12, 0)), "", at(12, 0, 20), false), "looked 20s ago (cooldown 30s)");
  EXPECT_EQ(hold_reason("h", plain, mind_with(at(13, 0)), "", at(12, 0), false), "looked 0s ago (cooldown 180s)");
  EXPECT_EQ(hold_reason("h", plain, mind_with(at(12, 0)), "", at(12, 0, 1), true), std::nullopt);
  EXPECT_EQ(hold_reason("h", plain, std::nullopt, "", at(12, 0), false), std::nullopt);
}

}  // namespace
}  // namespace bm::bot
