#include "bot/watch_tick.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <optional>

namespace bm::bot {
namespace {

BotMind looked_at(double t, std::optional<std::uint32_t> passes = std::nullopt) {
  BotMind mind;
  mind.looked = t;
  mind.passes = passes;
  return mind;
}

TEST(WatchTickFrame, Cooldown) {
  BotWatch watch;
  watch.cooldown = 10;
  EXPECT_EQ(tick_cooldown_note(watch, looked_at(1000), 1100, false), std::nullopt);
  EXPECT_EQ(tick_cooldown_note(watch, looked_at(1000), 1020, false), "looked 20s ago (cooldown 30s)");
  EXPECT_EQ(tick_cooldown_note(BotWatch{}, looked_at(1000), 1179.5, false), "looked 179s ago (cooldown 180s)");
  EXPECT_EQ(tick_cooldown_note(BotWatch{}, looked_at(1000), 1001, true), std::nullopt);
  EXPECT_EQ(tick_cooldown_note(BotWatch{}, BotMind{}, 1001, false), std::nullopt);
}

TEST(WatchTickFrame, TwentyNewestLinesPlusEveryMergeLineOldestFirst) {
  std::vector<WatchLine> lines;
  for (int i = 0; i < 25; ++i) lines.push_back({fmt::format("issue {}", i), std::nullopt, 100.0 + i, false});
  lines.push_back({"merged A", std::nullopt, 50, true});
  lines.push_back({"merged B", std::nullopt, 200, true});
  std::vector<WatchLine> extra{{"probe changed", std::nullopt, 110.5, false}};
  WatchFindings outcome;
  finish_watch_lines(lines, extra, outcome);
  ASSERT_EQ(outcome.lines.size(), 23u);
  EXPECT_EQ(outcome.lines.front(), "merged A");
  EXPECT_EQ(outcome.lines[1], "issue 5");
  EXPECT_EQ(outcome.lines[6], "issue 10");
  EXPECT_EQ(outcome.lines[7], "probe changed");
  EXPECT_EQ(outcome.lines.back(), "merged B");
  EXPECT_EQ(outcome.merge_news_count, 2u);
  EXPECT_EQ(outcome.channel, "general");

  WatchFindings chat;
  finish_watch_lines({{"a", "ops", 1, false}, {"b", "dev", 3, false}, {"c", std::nullopt, 5, false}}, {}, chat);
  EXPECT_EQ(chat.channel, "dev") << "the newest line that names a channel";
}

TEST(WatchTickFrame, TextFilterAndBufferedLines) {
  BotWatch watch;
  watch.keywords = std::vector<std::string>{"deploy"};
  std::vector<WatchLine> lines{{"deploy done", std::nullopt, 1, false}, {"lunch", std::nullopt, 2, false}};
  std::uint64_t filtered = 3;
  filter_watch_lines(watch, lines, filtered);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "deploy done");
  EXPECT_EQ(filtered, 4u);

  BotMind mind;
  mind.pending_lines = std::vector<std::string>{"deploy done", "older news"};
  mind.debounce_until = 99;
  take_pending_lines(BotWatch{}, mind, lines, 50);
  EXPECT_EQ(lines.size(), 1u) << "a watch that does not wait drops its buffer";
  EXPECT_FALSE(mind.pending_lines);
  EXPECT_FALSE(mind.debounce_until);
  mind.pending_lines = std::vector<std::string>{"deploy done", "older news"};
  watch.min_matches = 2;
  take_pending_lines(watch, mind, lines, 50);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "older news");
  EXPECT_EQ(lines[1].at, 50);
}

TEST(WatchTickFrame, BackoffAfterPasses) {
  EXPECT_EQ(pass_backoff_wait(0, false), 180);
  EXPECT_EQ(pass_backoff_wait(3, false), 1440);
  EXPECT_EQ(pass_backoff_wait(4, false), 1800);
  EXPECT_EQ(pass_backoff_wait(40, false), 1800);
  EXPECT_EQ(pass_backoff_wait(3, true), 180);
  EXPECT_EQ(pass_backoff_note(looked_at(1000, 3), false, 2000), "looked 1000s ago and passed 3 times in a row (waits 1440s)");
  EXPECT_EQ(pass_backoff_note(looked_at(1000, 3), false, 2440), std::nullopt);
  EXPECT_EQ(pass_backoff_note(looked_at(1000, 3), true, 1200), std::nullopt);
  EXPECT_EQ(pass_backoff_note(looked_at(1000), false, 1001), std::nullopt) << "no streak recorded";
}

}  // namespace
}  // namespace bm::bot
