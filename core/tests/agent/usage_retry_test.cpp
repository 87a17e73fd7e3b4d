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
  EXPECT_FALSE(record_resume_attempt(r, 1059));
  EXPECT_EQ(r.attempts, 0);
  ASSERT_TRUE(record_resume_attempt(r, 1060));
  EXPECT_EQ(r.attempts, 1);
  EXPECT_TRUE(r.in_flight);
  EXPECT_EQ(r.next_at, 1240);
  EXPECT_TRUE(log.has("attempt 1/3 at 1060, next Some(1240)"));
  ASSERT_TRUE(record_resume_attempt(r, 1240));
  ASSERT_TRUE(record_resume_attempt(r, 1420));
  EXPECT_EQ(r.attempts, 3);
  EXPECT_EQ(r.next_at, std::nullopt);
  EXPECT_TRUE(log.has("attempt 3/3 at 1420, next None"));
  EXPECT_FALSE(record_resume_attempt(r, 5000));
}

TEST(RetryRecord, ALaterResetRefillsASpentBudget) {
  Retry r = schedule_after_reset(1000);
  for (double t : {1060.0, 1240.0, 1420.0}) record_resume_attempt(r, t);
  Retry same = r;
  note_usage_limit_reset(same, 1000);
  EXPECT_EQ(same, r) << "an equal reset changes nothing";
  LogWatch log;
  note_usage_limit_reset(r, 5000);
  EXPECT_EQ(r.attempts, 0);
  EXPECT_EQ(r.reset_at, 5000);
  EXPECT_EQ(r.next_at, 5060);
  EXPECT_TRUE(log.has("budget spent on an earlier reset refilled: next at 5060"));
}

TEST(RetryRecord, NotingResetsMovesTheNextAttempt) {
  Retry r = schedule_after_reset(1000);
  record_resume_attempt(r, 1060);
  note_usage_limit_reset(r, 1100);
  EXPECT_EQ(r.next_at, 1240) << "max(reset + 60, last attempt + 180)";
  note_usage_limit_reset(r, 2000);
  EXPECT_EQ(r.next_at, 2060);
  r.next_at.reset();
  note_usage_limit_reset(r, 1500);
  EXPECT_EQ(r.next_at, 1240) << "an earlier reset with nothing scheduled: last attempt + 180";
  r.cancelled = true;
  r.next_at.reset();
  note_usage_limit_reset(r, 9000);
  EXPECT_EQ(r.next_at, std::nullopt);
  EXPECT_FALSE(record_resume_attempt(r, 9999));
}

TEST(RetryRecord, SuccessSettlesTheRecord) {
  Retry r = schedule_after_reset(1000);
  record_resume_attempt(r, 1060);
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
      R"({"usageLimitResume":{"resetAt":1,"attempts":256}})",
      R"({"usageLimitResume":{"resetAt":1,"attempts":1.0}})",
      R"({"usageLimitResume":{"resetAt":1,"attempts":1e0}})",
      R"({"usageLimitResume":{"resetAt":1,"attempts":1,"inFlight":null}})",
      R"({"usageLimitResume":{"resetAt":1,"attempts":1,"cancelled":null}})",
      R"({"usageLimitResume":{"resetAt":1,"attempts":1,"nextAt":"soon"}})",
      R"({"usageLimitResume":{"resetAt":1,"attempts":1,"lastFailedEngine":3}})",
      R"({"usageLimitResume":[1,2]})",
      R"({"usageLimitResume":[1,2,null]})",
      R"({"usageLimitResume":[1,2,null,null,false,false,null,8]})",
      R"({"usageLimitResume":null})",
      R"({"usageLimitResume":"x"})",
      R"({})",
  };
  for (const char* text : unreadable) EXPECT_EQ(read_usage_limit_resume(Json::parse(text)), std::nullopt) << text;
  auto kept = read_usage_limit_resume(
      Json::parse(R"({"usageLimitResume":{"resetAt":1,"attempts":2,"lastFailedEngine":"grok","other":1}})"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->last_failed_engine, "grok");
  EXPECT_EQ(kept->next_at, std::nullopt);
}

TEST(RetryRecord, LeastObjectAndArrayFormsAndTheOrderWrittenBack) {
  auto least = read_usage_limit_resume(Json::parse(R"({"usageLimitResume":{"resetAt":1000,"attempts":0}})"));
  ASSERT_TRUE(least);
  EXPECT_EQ(*least, (Retry{.reset_at = 1000.0}));
  Json object = Json::parse(R"({"a":1,"usageLimitResume":null,"z":2})");
  write_usage_limit_resume(*least, object);
  // Replaced in its place; a whole time keeps its point when the mission file is saved.
  EXPECT_EQ(object.dump(), R"({"a":1,"usageLimitResume":{"resetAt":1000.0,"attempts":0,"nextAt":null,)"
                           R"("lastAttempt":null,"inFlight":false,"cancelled":false},"z":2})");

  auto by_place = retry_from_json(Json::parse("[1,2,null,null]"));
  ASSERT_TRUE(by_place);
  EXPECT_EQ(*by_place, (Retry{.reset_at = 1.0, .attempts = 2}));
  auto whole = retry_from_json(Json::parse(R"([1,2,3,4,true,true,"grok"])"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, (Retry{1.0, 2, 3.0, 4.0, true, true, "grok"}));
  EXPECT_EQ(retry_json(*whole).dump(), R"({"resetAt":1.0,"attempts":2,"nextAt":3.0,"lastAttempt":4.0,)"
                                       R"("inFlight":true,"cancelled":true,"lastFailedEngine":"grok"})");
  EXPECT_EQ(retry_from_json(Json::parse("[1,2,null,5,true]"))->last_attempt, 5.0);
}

TEST(RetryRecord, RepeatedKeyInTheFileTextIsRefused) {
  system::JsonReader twice(R"({"resetAt":1,"attempts":1,"attempts":2})");
  auto refused = hub::read_retry(twice);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("duplicate field `attempts`"), std::string::npos) << refused.error();
  system::JsonReader none("null");
  auto absent = hub::read_retry(none);
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, std::nullopt);
}

}  // namespace
}  // namespace bm::agent
