/*
 * Records, reads and clears the marks that say until when an engine is at its usage limit, all
 * kept in one `agent-limits.json` per data folder. Callers pass and mostly get unix seconds, while
 * the file and `Spent` count from 2001, so expected values are shifted by `kEpoch2001`. Marks come
 * from messages of failed runs, from live quota readings or from claude's models running out, and
 * each source has its own rule for replacing an earlier mark. The tests write or inspect the file
 * directly and use the log to tell a new mark from a repeated one.
 */
#include "agent/limit_records.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <limits>

#include "agent/state_file.h"
#include "agent_test_support.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::agent {
namespace {

using namespace testing;

constexpr double kNow = 1773123020;  // 2026-03-10 06:10:20 UTC

class EngineLimits : public ::testing::Test {
 protected:
  bm::testing::TempDir dir_;
  EngineLimitsStore store_{dir_.path()};
  // Clock times in messages are read as local time, so with UTC "7:00 AM" is 07:00 UTC.
  bm::testing::ScopedEnv zone_{"TZ", "UTC0"};

  // Call this only once the file holds valid JSON, as the parse result is used without a check.
  Json file() { return *parse_json(read_file(dir_ / "agent-limits.json")); }
};

TEST_F(EngineLimits, RecordingMarksOnlyEnginesThatTakeEngineWideMarks) {
  LogWatch log;
  record_engine_limit(store_, "claude", "usage limit reached, resets in 2h", kNow);
  record_engine_limit(store_, "tav", "usage limit reached, resets in 2h", kNow);
  // Neither engine takes a mark from a message, and then not even an empty file is created.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "agent-limits.json"));
  EXPECT_FALSE(log.has("is at its usage limit"));

  record_engine_limit(store_, "grok", "You've hit the rate limit. Usage resets in 2h 30m.", kNow);
  // The message's 2 h 30 min is 9000 s, so `until` is 794815820 + 9000.
  EXPECT_EQ(file(), Json::parse(R"({"grok":{"until":794824820,"notedAt":794815820}})"));
  // The comparison above treats 1 and 1.0 as equal. This one fixes the exact bytes, with times
  // written as decimals.
  EXPECT_EQ(read_file(dir_ / "agent-limits.json"), R"({"grok":{"until":794824820.0,"notedAt":794815820.0}})");
  EXPECT_TRUE(log.has("fallback: grok is at its usage limit for 150 more minute(s)"));
}

TEST_F(EngineLimits, AFallbackEndNeverMovesAMarkEarlier) {
  record_engine_limit(store_, "dadi", "out of credits, resets in 3h", kNow);
  // Created after the first mark, so that only what the second call logs is seen.
  LogWatch log;
  // No time is named, so the fallback would end 30 minutes later, well before the three hours
  // already marked. The end stays and only `noted_at` moves on.
  record_engine_limit(store_, "dadi", "out of credits", kNow + 60);
  auto marks = read_engine_spent(store_, kNow + 60);
  ASSERT_TRUE(marks.contains("dadi"));
  EXPECT_EQ(marks["dadi"].until, kNow + 3 * 3600 - kEpoch2001);
  EXPECT_EQ(marks["dadi"].noted_at, kNow + 60 - kEpoch2001);
  EXPECT_FALSE(log.has("is at its usage limit")) << "a re-recorded fallback end logs nothing";
}

TEST_F(EngineLimits, ACodexTimeReplacesTheMarkEvenWhenEarlier) {
  // Sets an end five hours ahead for the earlier time below to replace. A time codex names wins
  // over the mark, unlike a fallback.
  record_engine_limit(store_, "codex", "usage limit reached, resets in 5h", kNow);
  LogWatch log;
  // 07:00 UTC the same day.
  record_engine_limit(store_, "codex", "You've hit your usage limit. Please try again at 7:00 AM.", kNow);
  EXPECT_EQ(read_engine_spent(store_, kNow)["codex"].until, 1773126000 - kEpoch2001);
  // 07:00 is 2980 s after `kNow`, or 49.67 minutes; the log rounds down.
  EXPECT_TRUE(log.has("codex is at its usage limit for 49 more minute(s)"));
  // A time inside the current minute but already past gives the start of the next one.
  record_engine_limit(store_, "codex", "Please try again at 6:10 AM.", kNow);
  EXPECT_EQ(read_engine_spent(store_, kNow)["codex"].until, 1773123060 - kEpoch2001);
}

TEST_F(EngineLimits, ReadingAcceptsOlderFormsAndDropsExpiredMarks) {
  // A bare number is an end in unix seconds, while the pair and the object already count from
  // 2001. The antigravity end is exactly `kNow` on that scale.
  write_file(dir_ / "agent-limits.json",
             R"({"grok": 1773130000, "codex": [795000000, 794000000], "dadi": {"until": 795000000, "notedAt": null,)"
             R"( "note": "x"}, "antigravity": {"until": 794815820}, "grok": 1773140000})");
  ::utimbuf times{1773100000, 1773100000};
  // Set after the write, because a mark with a missing or null `notedAt` takes the file's
  // modification time instead.
  ASSERT_EQ(::utime((dir_ / "agent-limits.json").c_str(), &times), 0);
  auto marks = read_engine_spent(store_, kNow);
  const double mtime = 1773100000 - kEpoch2001;
  EXPECT_EQ(marks["grok"], (Spent{1773140000 - kEpoch2001, mtime})) << "a repeated name keeps its last value";
  EXPECT_EQ(marks["codex"], (Spent{795000000, 794000000}));
  EXPECT_EQ(marks["dadi"], (Spent{795000000, mtime}));
  EXPECT_FALSE(marks.contains("antigravity")) << "until equal to now is already gone";

  auto mark = engine_limit_mark(store_, "codex", kNow);
  ASSERT_TRUE(mark);
  // `engine_limit_mark` gives the end and the noted time converted back to unix seconds.
  EXPECT_EQ(mark->first, 795000000 + kEpoch2001);
  EXPECT_EQ(mark->second, 794000000 + kEpoch2001);
  EXPECT_EQ(engine_limited_until(store_, "grok", kNow), 1773140000);
  EXPECT_FALSE(engine_limited_until(store_, "claude", kNow));
}

TEST_F(EngineLimits, OneMalformedMemberDiscardsTheWholeFile) {
  // In turn: a mark without an end, a repeated key inside a mark, a pair with one value, a string,
  // a top level that is no object, and text after the JSON. The valid codex mark in the first row
  // is lost with its broken neighbour. A repeated engine name, by contrast, is accepted.
  static const char* files[] = {
      R"({"grok":{"notedAt":1}, "codex":{"until":795000000}})",
      R"({"codex":{"until":795000000,"until":795000001}})",
      R"({"codex":[795000000]})",
      R"({"codex":"soon"})",
      R"([1,2])",
      R"({"codex":{"until":795000000}} trailing)",
  };
  for (const char* text : files) {
    write_file(dir_ / "agent-limits.json", text);
    LogWatch log;
    EXPECT_TRUE(read_engine_spent(store_, kNow).empty()) << text;
    // One line for the whole file, however many members it has.
    EXPECT_EQ(log.count("could not read the agents' usage limits: "), 1u) << text;
  }
}

TEST_F(EngineLimits, MarksFromReadingsAndTheirClearing) {
  // The real clock is needed here, since marking from a reading takes no `now` argument.
  const double now = unix_now();
  LogWatch log;
  mark_engine_spent_from_reading(store_, "claude", now + 3600);
  // An end that has already passed leaves no mark, and claude takes none from a reading at all.
  mark_engine_spent_from_reading(store_, "codex", now - 10);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "agent-limits.json"));

  mark_engine_spent_from_reading(store_, "codex", now + 7200);
  mark_engine_spent_from_reading(store_, "codex", now + 3600);
  // The second, earlier end changes nothing and so logs nothing.
  EXPECT_EQ(log.count("codex marked spent from live quota read for "), 1u);
  EXPECT_EQ(engine_limited_until(store_, "codex", now), now + 7200) << "the later time stays";
  EXPECT_TRUE(engine_has_limit_mark(store_, "codex"));

  // Whether a reading may clear the mark depends on its time against this one, so five seconds
  // either side show both outcomes.
  auto noted = engine_limit_mark(store_, "codex", now)->second;
  clear_engine_limit_after_newer_reading(store_, "codex", noted - 5);
  EXPECT_TRUE(engine_has_limit_mark(store_, "codex")) << "an older reading clears nothing";
  clear_engine_limit_after_newer_reading(store_, "codex", noted + 5);
  EXPECT_FALSE(engine_has_limit_mark(store_, "codex"));
  EXPECT_TRUE(log.has("newer codex usage is below its limits: cleared the engine's usage-limit mark"));

  // The end lies far in the future, so the mark cannot simply expire during the test.
  write_file(dir_ / "agent-limits.json", R"({"grok":{"until":1e12}})");
  clear_engine_limit_after_newer_reading(store_, "grok", now);
  EXPECT_TRUE(engine_has_limit_mark(store_, "grok")) << "a mark without a noted time is never cleared by a reading";
  forget_engine_limit(store_, "grok");
  // The second call finds no mark and stays silent, hence the count of one below.
  forget_engine_limit(store_, "grok");
  EXPECT_FALSE(engine_has_limit_mark(store_, "grok"));
  EXPECT_EQ(log.count("grok ran again before its noted reset: its usage limit is forgotten"), 1u);
}

TEST_F(EngineLimits, ClaudeIsMarkedOnlyWhenNoModelIsLeft) {
  const double now = unix_now();
  LogWatch log;
  // Takes the path of the file, not the store. This is a way to mark claude that the message and
  // reading routes do not offer. A later call with an earlier end neither shortens the mark nor
  // logs again.
  mark_claude_models_spent(dir_ / "agent-limits.json", now + 1800);
  mark_claude_models_spent(dir_ / "agent-limits.json", now + 600);
  EXPECT_EQ(engine_limited_until(store_, "claude", now), now + 1800);
  EXPECT_EQ(log.count("claude has no model left on any signed-in account for "), 1u);
}

TEST_F(EngineLimits, AFailedSaveIsLoggedOnly) {
  // A regular file takes the place of the data folder, so nothing can be written below it. The
  // failure must end in the log and not reach the caller.
  write_file(dir_ / "blocked", "");
  EngineLimitsStore store(dir_ / "blocked");
  LogWatch log;
  record_engine_limit(store, "grok", "quota exceeded", kNow);
  EXPECT_TRUE(log.has("could not save the agents' usage limits: "));
}

}  // namespace
}  // namespace bm::agent
