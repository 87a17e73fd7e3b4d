// The usage-limit messages agent tools print, as they print them: what each one is, and
// when the limit it names resets. Local time is pinned to UTC+9 without daylight saving.
#include <gtest/gtest.h>

#include <optional>

#include "agent/limit_detect.h"
#include "agent/limit_records.h"
#include "agent/limit_reset.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

// 2026-03-10 15:10:20 local (UTC+9).
constexpr double kNow = 1773123020;
// 40 seconds after `kNow`: the answer for a clock time that lies in the current minute but has
// already begun.
constexpr double kNextMinute = 1773123060;

class LocalZone : public ::testing::Test {
 protected:
  // POSIX zone strings count westward, so `KST-9` means nine hours ahead of UTC. The clock times
  // in the tables depend on it.
  bm::testing::ScopedEnv zone_{"TZ", "KST-9"};
};

using ResetTimes = LocalZone;
using LimitMessages = LocalZone;

// Each message as a failed run prints it: whether it reads as a usage limit, the reset
// time it names, the model it is about, and the engine-wide mark it leaves (Claude and
// messages that are no limit leave none).
TEST_F(LimitMessages, WhatEachMessageMeans) {
  // `reset` and `mark` are separate results. Without a reset time the mark falls back to 30
  // minutes, `kNow + 1800`. The antigravity row gets that fallback although its date is read as a
  // reset time, whereas the codex and grok rows use the time they name. The number after the bar
  // in the second claude row is not taken as a reset time.
  static const struct {
    const char* engine;
    const char* text;
    bool limit;
    std::optional<double> reset;
    std::optional<std::string> model;
    std::optional<double> mark;
  } cases[] = {
      {"claude", "Limit reached, resets 5pm", true, 1773129600, std::nullopt, std::nullopt},
      {"claude", "Claude AI usage limit reached|1773129600", true, std::nullopt, std::nullopt, std::nullopt},
      {"claude", "You've hit your Opus weekly limit \u00b7 resets Mar 12 at 9:45pm", true, 1773319500, "opus",
       std::nullopt},
      {"claude", "Sonnet limit reached", true, std::nullopt, "sonnet", std::nullopt},
      {"codex",
       "You've hit your usage limit. Upgrade to Plus to continue using Codex (https://openai.com/chatgpt/pricing), "
       "or try again at Mar 27th, 2026 3:04 PM.",
       true, 1774591440, std::nullopt, 1774591440},
      {"codex", "stream error: usage limit reached; too many requests, try again later", true, std::nullopt,
       std::nullopt, kNow + 1800},
      {"grok", "Usage limit reached, resets in 2h 30m", true, kNow + 9000, std::nullopt, kNow + 9000},
      {"dadi", "You've hit your 5-hour limit.", true, std::nullopt, std::nullopt, kNow + 1800},
      {"antigravity", "You hit your weekly usage limit \u00b7 resets Mar 12 at 9:45pm", true, 1773319500, std::nullopt,
       kNow + 1800},
      {"grok", "Usage limit warning: the server is overloaded", false, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_usage_limit_text(1, c.text), c.limit) << c.text;
    EXPECT_EQ(limit_reset_time(c.engine, c.text, kNow), c.reset) << c.text;
    EXPECT_EQ(model_named_by_limit(c.text), c.model) << c.text;
    // A fresh folder for each row, so no mark carries over from the row before.
    bm::testing::TempDir data;
    EngineLimitsStore store(data.path());
    // Recording is reached only for messages that are limits, so this condition is what leaves the
    // other rows without a mark.
    if (c.limit) record_engine_limit(store, c.engine, c.text, kNow);
    EXPECT_EQ(engine_limited_until(store, c.engine, kNow), c.mark) << c.text;
  }
}

TEST_F(ResetTimes, MessagesOfTheAgentTools) {
  // A clock time means its next occurrence: "5pm" read at 15:10:20 is 17:00 the same day, and read
  // at 18:00 it is 23 hours ahead. A phrase that does not parse is passed over for a later one, so
  // "resets 13pm, resets in 5m" gives `kNow + 300`. A valid date that has passed ends the search
  // instead. The "Please try again at" wording is read for codex, while the same text gives
  // nothing for claude.
  static const struct {
    const char* engine;
    const char* text;
    // Set for each row, because the same words name another moment when read later in the day or
    // near the turn of the year.
    double now;
    std::optional<double> expected;
  } cases[] = {
      {"claude", "Limit reached, resets 5pm", kNow, 1773129600},
      {"claude", "Limit reached, resets 5pm", 1773133200, 1773216000},  // read at 18:00: tomorrow
      {"claude", "5-hour limit reached \u2219 resets 5pm (Asia/Seoul)", kNow, 1773129600},
      {"claude", "You've hit your limit \u00b7 resets 9:45pm", kNow, 1773129600 + 4 * 3600 + 45 * 60},
      {"claude", "Claude usage limit reached. RESETS MAR 12 AT 9:45PM", kNow, 1773319500},
      {"claude", "weekly limit reached, resets march 12, at 9:45 pm", kNow, 1773319500},
      {"claude", "resets Mar 12, 2026 at 9:45pm", kNow, std::nullopt},                    // only a comma before " at "
      {"claude", "Weekly limit reached \u2219 resets Jan 5 at 3pm", kNow, std::nullopt},  // 64 days past
      {"claude", "resets Jan 1 at 1am", 1798678800, 1798732800},      // read on 31 December: next year
      {"claude", "resets Dec 20 at 3pm", 1797901200, std::nullopt},   // read on 22 December: past
      {"claude", "Limit reached, resets 3:10pm", kNow, kNextMinute},  // within the current minute
      {"claude", "resets 5:3pm, resets in 10m", kNow, kNow + 600},    // minutes need two digits
      {"claude", "Presets 5pm", kNow, std::nullopt},
      {"claude", "_resets 5pm", kNow, std::nullopt},
      {"claude", "resets 13pm, resets in 5m", kNow, kNow + 300},
      {"claude", "resets Jan 5 at 3pm, resets in 2h", kNow, std::nullopt},  // the date decides
      {"codex",
       "You've hit your usage limit. Upgrade to Pro (https://openai.com/chatgpt/pricing) or try again at "
       "Mar 27th, 2026 3:04 PM.",
       kNow, 1774591440},
      {"codex",
       "You've hit your usage limit. Upgrade to Plus to continue using Codex "
       "(https://openai.com/chatgpt/pricing), or try again at Sep 27th, 2025 3:04 PM.",
       kNow, std::nullopt},  // long past
      {"codex", "You've hit your usage limit. Please try again at 0:30 AM.", kNow, 1773156600},
      {"codex", "You've hit your usage limit. Please try again at 3:04 pm.", kNow, std::nullopt},
      {"codex", "You've hit your usage limit. Try again at 0:30 AM.", kNow, std::nullopt},  // case-sensitive
      {"claude", "You've hit your usage limit. Please try again at 0:30 AM.", kNow, std::nullopt},
      {"grok", "You've hit the rate limit. Usage resets in 2h 30m.", kNow, kNow + 9000},
      {"grok", "Usage resets in 45 minutes", kNow, kNow + 2700},
      {"dadi", "individual quota reached, resets in 1 day", kNow, std::nullopt},
      {"dadi", "resets in 0m, reset in 5m", kNow, kNow + 300},
      {"antigravity", "RESOURCE_EXHAUSTED: quota exceeded", kNow, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(limit_reset_time(c.engine, c.text, c.now), c.expected) << c.text;
}

TEST_F(ResetTimes, CodexRetryTimeAndDurationsOnTheirOwn) {
  // 15:10:00 local, the start of the minute that holds `kNow`.
  const std::int64_t minute = 1773123000;
  // The bare parser returns a time long past. It is `limit_reset_time` that turns the same date
  // into no value.
  EXPECT_EQ(codex_retry_time("try again at Sep 27th, 2025 3:04 PM", minute), 1758953040);
  // A day the month does not have is refused, not rolled over into March.
  EXPECT_EQ(codex_retry_time("try again at Feb 30th, 2026 3:04 PM", minute), std::nullopt);
  // The first "try again at" has no time after it, so the search goes on to the second. 12:05 AM
  // is five past midnight, 8 h 55 min after `minute`.
  EXPECT_EQ(codex_retry_time("try again at soon, try again at 12:05 AM", minute), 1773155100);
  // Blanks between digits are skipped, so this reads as 15 minutes: 15 * 60 = 900.
  EXPECT_EQ(reset_duration("resets in 1 5m"), 900);
  // A unit without a number before it spoils the duration, even though "5m" follows.
  EXPECT_EQ(reset_duration("resets in h5m"), std::nullopt);
  // The units add up, in either letter case: 3600 + 120 + 3.
  EXPECT_EQ(reset_duration("RESETS IN 1H 2M 3S"), 3723);
  // Hour 24 is out of range and does not stand for midnight.
  EXPECT_EQ(next_local_time(24, 0, minute), std::nullopt);
  std::string_view cursor = "123x";
  // Takes at most the given number of digits and moves the cursor past them, leaving the third
  // digit unread.
  EXPECT_EQ(read_digits(cursor, 2), 12u);
  EXPECT_EQ(cursor, "3x");
}

TEST(LimitDetection, RunOutputs) {
  // The exit status sets how strictly the output is read. Without a status nothing is a limit.
  // After exit 1 a bare "monthly usage limit" is enough, but after exit 0 the text must be a short
  // message of a known shape: blank lines around it do no harm, while two further lines of text
  // make it ordinary output. The near misses pin that shape: "session limits" and three words
  // before "limit" are refused, "session limits limit" is accepted.
  static const struct {
    ExitStatus status;
    // A `std::string` and not a pointer, because the last row is joined at run time. Its 20
    // characters of message are followed by 700 others, so the final 600 hold no trace of the
    // limit.
    std::string output;
    bool limit;
  } cases[] = {
      {std::nullopt, "You've hit your usage limit.", false},
      {1, "", false},
      {1, "error: usage limit reached. too many requests, try again later", true},
      {1, "usage limit warning: the server is overloaded", false},
      {1, "Claude AI usage limit reached|1760000000", true},
      {1, "monthly usage limit", true},
      {0, "You've hit your usage limit. Upgrade to Pro or try again at 3:04 PM.", true},
      {0, "\n\nhit your usage limit\n\n", true},
      {0, "You've hit your usage limit.\nsecond line\nthird line", false},
      {0, "nearing your usage limit", false},
      {0, "5-hour limit reached \u2219 resets 5pm", true},
      {1, "You\u2019ve hit your 5-hour limit. Resets 5pm", true},
      {0, "you hit your weekly usage limit", true},
      {0, "you hit your big_team limit", false},
      {0, "youhit your 5-hour limit.", false},
      {0, "they hit your limit", true},
      {0, "bayou hit your 5-hour limit.", false},
      {0, "you hit your  limit.", false},
      {0, "you hit your session limits", false},
      {0, "you hit your session limits limit", true},
      {0, "you hit your very big session limit", false},
      {0, "You have hit your Opus weekly limit.", true},
      {0, "session limit reached", true},
      {0, "asession limit reached", false},
      {2, "[API Error: 429 RESOURCE_EXHAUSTED] You exceeded your current quota.", true},
      {1, "Grok: You've hit the credit limit for this billing period.", true},
      {1, "usage limit reached " + std::string(700, 'x'), false},  // outside the last 600
  };
  for (const auto& c : cases) EXPECT_EQ(is_usage_limit_text(c.status, c.output), c.limit) << c.output;
}

TEST(LimitDetection, StructuredErrorsRetryableFailuresAndModels) {
  // The `rate_limit` kind is enough by itself, unless the message shows a passing throttle, such
  // as "(429)" or a retry delay. With another kind the message has to read as a limit.
  EXPECT_TRUE(is_usage_limit_error("rate_limit", "Request rejected"));
  EXPECT_FALSE(is_usage_limit_error("rate_limit", "Request rejected (429)"));
  EXPECT_FALSE(is_usage_limit_error("rate_limit", "Please retry after 30 seconds"));
  EXPECT_TRUE(is_usage_limit_error("billing", "You hit your weekly limit"));
  EXPECT_FALSE(is_usage_limit_error("overloaded_error", "Overloaded"));

  // Only a run that ended with a non-zero status can be retried: the same text after exit 0 is no
  // failure, and a missing status does not count as one. Empty output gives no reason to retry.
  EXPECT_TRUE(is_retryable_failure(1, "...\nstream disconnected before completion"));
  EXPECT_FALSE(is_retryable_failure(0, "stream disconnected before completion"));
  EXPECT_FALSE(is_retryable_failure(std::nullopt, "connection reset by peer"));
  EXPECT_TRUE(is_retryable_failure(1, R"({"error":{"retryable":true}})"));
  EXPECT_FALSE(is_retryable_failure(1, ""));

  EXPECT_EQ(model_named_by_limit("You've hit your Opus limit"), "opus");
  EXPECT_EQ(model_named_by_limit("You've hit your Opus weekly limit \u00b7 resets Mar 12 at 9pm"), "opus");
  EXPECT_EQ(model_named_by_limit("Sonnet limit reached"), "sonnet");
  // With several models named, the first one in the text does not win. The words between the model
  // and "limit", here "5-hour", do not hide it.
  EXPECT_EQ(model_named_by_limit("opus limit reached, haiku limit reached, fable 5-hour limit reached"), "fable");
  EXPECT_EQ(model_named_by_limit("session limit reached"), std::nullopt);
}

}  // namespace
}  // namespace bm::agent
