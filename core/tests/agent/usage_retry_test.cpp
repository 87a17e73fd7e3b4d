#include "agent/usage_retry.h"

#include <gtest/gtest.h>
#include <optional>

#include "agent_test_support.h"

namespace bm::agent {
namespace {

using testing::LogWatch;

TEST(RetryRecord, ThreeAttemptsPerResetSpacedApart) {
  LogWatch log;
  Retry r = schedule_after_reset(1000);
  EXPECT_EQ(r.next_at, 1060);
  EXPECT_TRUE(log.has("usage-limit-resume: scheduled after reset 1000, next at 1060"));
  EXPECT_FALSE(start_attempt(r, 1059));
  EXPECT_EQ(r.attempts, 0);
  ASSERT_TRUE(start_attempt(r, 1060));
  EXPECT_EQ(r.attempts, 1);
  EXPECT_TRUE(r.in_flight);
  EXPECT_EQ(r.next_at, 1240);
  EXPECT_TRUE(log.has("attempt 1/3 at 1060, next Some(1240)"));
  ASSERT_TRUE(start_attempt(r, 1240));
  ASSERT_TRUE(start_attempt(r, 1420));
  EXPECT_EQ(r.attempts, 3);
  EXPECT_EQ(r.next_at, std::nullopt);
  EXPECT_TRUE(log.has("attempt 3/3 at 1420, next None"));
  EXPECT_FALSE(start_attempt(r, 5000));
}

TEST(RetryRecord, ALaterResetRefillsASpentBudget) {
  Retry r = schedule_after_reset(1000);
  for (double t : {1060.0, 1240.0, 1420.0}) start_attempt(r, t);
  Retry same = r;
  note_reset(same, 1000);
  EXPECT_EQ(same, r) << "an equal reset changes nothing";
  LogWatch log;
  note_reset(r, 5000);
  EXPECT_EQ(r.attempts, 0);
  EXPECT_EQ(r.reset_at, 5000);
  EXPECT_EQ(r.next_at, 5060);
  EXPECT_TRUE(log.has("budget spent on an earlier reset refilled: next at 5060"));
}

TEST(RetryRecord, NotingResetsMovesTheNextAttempt) {
  Retry r = schedule_after_reset(1000);
  start_attempt(r, 1060);
  note_reset(r, 1100);
  EXPECT_EQ(r.next_at, 1240) << "max(reset + 60, last attempt + 180)";
  note_reset(r, 2000);
  EXPECT_EQ(r.next_at, 2060);
  r.next_at.reset();
  note_reset(r, 1500);
  EXPECT_EQ(r.next_at, 1240) << "an earlier reset with nothing scheduled: last attempt + 180";
  r.cancelled = true;
  r.next_at.reset();
  note_reset(r, 9000);
  EXPECT_EQ(r.next_at, std::nullopt);
  EXPECT_FALSE(start_attempt(r, 9999));
}

TEST(RetryRecord, SuccessSettlesTheRecord) {
  Retry r = schedule_after_reset(1000);
  start_attempt(r, 1060);
  r.last_failed_engine = "codex";
  r.cancelled = true;
  LogWatch log;
  resume_succeeded(r);
  EXPECT_EQ(r.attempts, 0);
  EXPECT_FALSE(r.in_flight);
  EXPECT_EQ(r.next_at, std::nullopt);
  EXPECT_EQ(r.last_failed_engine, std::nullopt);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.last_attempt, 1060);
  EXPECT_TRUE(log.has("success after 1 attempt(s); subsequent retries cancelled, budget refilled"));
}

TEST(RetryRecord, JsonFormAndUnreadableValues) {
  Retry r = schedule_after_reset(1000.5);
  Json object = Json::parse(R"({"id":"s1","usageLimitResume":5})");
  write_usage_limit_resume(r, object);
  EXPECT_EQ(object.dump(), R"({"id":"s1","usageLimitResume":{"resetAt":1000.5,"attempts":0,"nextAt":1060.5,)"
                           R"("lastAttempt":null,"inFlight":false,"cancelled":false}})");
  EXPECT_EQ(read_usage_limit_resume(object), r);
  static const char* unreadable[] = {
      R"({"usageLimitResume":{"attempts":0}})",
      R"({"usageLimitResume":{"resetAt":1,"attempts":300}})",
      R"({"usageLimitResume":{"resetAt":1,"attempts":-1}})",
      R"({"usageLimitResume":{"resetAt":1,"attempts":1.5}})",
      R"({"usageLimitResume":{"resetAt":null,"attempts":1}})",
      R"({"usageLimitResume":{"resetAt":1,"attempts":1,"inFlight":"yes"}})",
      R"({"usageLimitResume":[1,2]})",
      R"({})",
  };
  for (const char* text : unreadable) EXPECT_EQ(read_usage_limit_resume(Json::parse(text)), std::nullopt) << text;
  auto kept = read_usage_limit_resume(
      Json::parse(R"({"usageLimitResume":{"resetAt":1,"attempts":2,"lastFailedEngine":"grok","other":1}})"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->last_failed_engine, "grok");
  EXPECT_EQ(kept->next_at, std::nullopt);
}

}  // namespace
}  // namespace bm::agent
