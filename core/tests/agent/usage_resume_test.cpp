#include "agent/usage_resume.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/file.h>

#include "agent/account_folders.h"
#include "agent/limit_records.h"
#include "agent/state_file.h"
#include "agent/usage_retry.h"
#include "agent_test_support.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

using namespace testing;

constexpr double kNow = 1773123020;                                              // 2026-03-10 06:10:20 UTC
constexpr const char* kLimit = "You've hit your usage limit \u00b7 resets 7am";  // 07:00 UTC
constexpr double kReset = 1773126000;

class SessionResume : public ::testing::Test {
 protected:
  bm::testing::TempDir data_;
  bm::testing::ScopedEnv zone_{"TZ", "UTC0"};
  int actions_ = 0;
  bool action_ok_ = true;

  void session(std::string_view id, const Json& meta) { write_file(session_meta_path(data_.path(), id), meta.dump()); }
  Json meta(std::string_view id) { return Json::parse(read_file(session_meta_path(data_.path(), id))); }
  static Json desktop(std::string_view engine) {
    return Json{{"desktop", true}, {"mission", nullptr}, {"engine", engine}, {"lastActive", kNow - 600 - kEpoch2001}};
  }
  ResumeAction action() {
    return [this]() -> std::expected<void, std::string> {
      ++actions_;
      if (action_ok_) return {};
      return std::unexpected("no live conversation");
    };
  }
  std::expected<bool, std::string> step(std::string_view id, std::optional<LimitNotice> notice, double now,
                                        bool alive = true) {
    return resume_session_step(data_.path(), id, notice, now, alive, action());
  }
  void two_claude_accounts() {
    State state;
    state.accounts = {{"default", ""}, {"work", (data_ / "claude-accounts/work").string()}};
    state.active = "default";
    state.signed_in = {"default", "work"};
    write_account_state(*account_dir_env("claude", data_.path()), state);
  }
};

TEST_F(SessionResume, BadIdsAreRefused) {
  for (std::string id : {std::string(65, 'a'), std::string("a/b"), std::string("a.b"), std::string()}) {
    auto result = step(id, LimitNotice{kLimit, std::nullopt}, kNow);
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error(), "Invalid session id");
  }
  EXPECT_FALSE(step("missing", std::nullopt, kNow)) << "an unreadable meta.json is an error";
}

TEST_F(SessionResume, SessionsThatAreNotPlainDesktopSessionsAreLeftAlone) {
  Json with_mission = desktop("grok");
  with_mission["mission"] = 7;
  Json with_workflow = desktop("grok");
  with_workflow["workflow"] = "nightly";
  Json not_desktop = desktop("grok");
  not_desktop["desktop"] = false;
  for (const auto& [id, m] : {std::pair{"m", with_mission}, std::pair{"w", with_workflow}, std::pair{"d", not_desktop},
                              std::pair{"t", desktop("tav")}}) {
    session(id, m);
    auto before = read_file(session_meta_path(data_.path(), id));
    EXPECT_EQ(step(id, LimitNotice{kLimit, kLimit}, kNow), false) << id;
    EXPECT_EQ(read_file(session_meta_path(data_.path(), id)), before) << id;
  }
  EXPECT_FALSE(std::filesystem::exists(data_ / "agent-limits.json"));
}

TEST_F(SessionResume, AGrokLimitMarksTheEngineAndResumesAfterTheReset) {
  session("s1", desktop("grok"));
  LogWatch log;
  EXPECT_EQ(step("s1", LimitNotice{kLimit, kLimit}, kNow), false);
  Json m = meta("s1");
  EXPECT_EQ(m["usageLimitBlocked"], true);
  EXPECT_EQ(m["usageLimitScreen"], kLimit);
  auto retry = read_usage_limit_resume(m);
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->reset_at, kReset);
  EXPECT_EQ(retry->next_at, kReset + 60);
  EXPECT_TRUE(engine_limited_until(EngineLimitsStore(data_.path()), "grok", kNow));
  EXPECT_TRUE(log.has("usage-limit-resume: session s1 scheduled: attempts 0, next Some(1773126060)"));
  EXPECT_EQ(actions_, 0);

  // The same notice on the next pass is not handled again.
  LogWatch again;
  EXPECT_EQ(step("s1", LimitNotice{kLimit, kLimit}, kNow + 240), false);
  EXPECT_FALSE(again.has("scheduled"));

  EXPECT_EQ(step("s1", std::nullopt, kReset + 60), true);
  EXPECT_EQ(actions_, 1);
  EXPECT_TRUE(again.has("session s1 attempting resume on grok"));
  m = meta("s1");
  EXPECT_EQ(m["usageLimitBlocked"], false);
  retry = read_usage_limit_resume(m);
  EXPECT_EQ(retry->attempts, 0);
  EXPECT_FALSE(retry->in_flight);
  EXPECT_EQ(step("s1", std::nullopt, kReset + 600), false) << "a resumed session waits for nothing";
  EXPECT_EQ(actions_, 1);
}

TEST_F(SessionResume, ClaudeSwitchesToAnotherAccountAndRetriesAtOnce) {
  two_claude_accounts();
  Json m = desktop("claude");
  m["modelOverride"] = "opus";
  session("s2", m);
  EXPECT_EQ(step("s2", LimitNotice{kLimit, std::nullopt}, kNow), true);
  EXPECT_EQ(actions_, 1);
  m = meta("s2");
  EXPECT_EQ(m["accountDir"], (data_ / "claude-accounts/work").string());
  EXPECT_FALSE(m.contains("modelOverride"));
  EXPECT_EQ(m["usageLimitBlocked"], false);
  EXPECT_FALSE(std::filesystem::exists(data_ / "agent-limits.json")) << "claude never gets an engine mark";
}

TEST_F(SessionResume, ThreeFailedAttemptsWaitForALaterReset) {
  session("s3", desktop("codex"));
  action_ok_ = false;
  step("s3", LimitNotice{kLimit, kLimit}, kNow);
  LogWatch log;
  for (double t : {kReset + 60, kReset + 240, kReset + 420}) EXPECT_EQ(step("s3", std::nullopt, t, false), false);
  EXPECT_EQ(actions_, 3);
  EXPECT_TRUE(log.has("session s3 resume attempt 3 failed: no live conversation"));
  EXPECT_TRUE(log.has("maximum attempts reached (3); no more retries"));
  auto retry = read_usage_limit_resume(meta("s3"));
  EXPECT_EQ(retry->attempts, 3);
  EXPECT_EQ(retry->next_at, std::nullopt);
  step("s3", std::nullopt, kReset + 5000, false);
  EXPECT_EQ(actions_, 3);

  // A new notice with a later reset refills the budget.
  step("s3", LimitNotice{"usage limit reached, resets 9am", std::nullopt}, kReset + 5000);
  retry = read_usage_limit_resume(meta("s3"));
  EXPECT_EQ(retry->attempts, 0);
  EXPECT_EQ(retry->next_at, 1773133200 + 60);
}

TEST_F(SessionResume, ActivityAfterAnAttemptCountsAsResumedUnlessAsleep) {
  Json m = desktop("grok");
  Retry retry = schedule_after_reset(kReset);
  record_resume_attempt(retry, kReset + 60);
  write_usage_limit_resume(retry, m);
  m["usageLimitBlocked"] = true;
  m["lastActive"] = kReset + 100 - kEpoch2001;
  m["slept"] = "2026-03-10";
  session("s4", m);
  EXPECT_EQ(step("s4", std::nullopt, kReset + 120), false);
  EXPECT_EQ(meta("s4")["usageLimitBlocked"], true) << "a sleeping session is never counted as resumed";

  m["slept"] = "";
  session("s4", m);
  EXPECT_EQ(step("s4", std::nullopt, kReset + 120, false), false);
  EXPECT_EQ(meta("s4")["usageLimitBlocked"], true) << "not without a live host";
  EXPECT_EQ(step("s4", std::nullopt, kReset + 120), false);
  EXPECT_EQ(meta("s4")["usageLimitBlocked"], false);
  EXPECT_EQ(actions_, 0);
}

TEST_F(SessionResume, ACancelledWaitIsIgnoredForGood) {
  session("s5", desktop("grok"));
  step("s5", LimitNotice{kLimit, kLimit}, kNow);
  LogWatch log;
  ASSERT_TRUE(cancel_session_resume(data_.path(), "s5"));
  EXPECT_TRUE(log.has("session s5 cancelled by explicit user action"));
  auto retry = read_usage_limit_resume(meta("s5"));
  EXPECT_TRUE(retry->cancelled);
  EXPECT_EQ(retry->next_at, std::nullopt);
  EXPECT_EQ(step("s5", LimitNotice{"quota exceeded", std::nullopt}, kReset + 60), false);
  EXPECT_EQ(actions_, 0);

  LogWatch quiet;
  EXPECT_TRUE(cancel_session_resume(data_.path(), "nothing-here"));
  EXPECT_FALSE(quiet.has("cancelled"));
  EXPECT_EQ(cancel_session_resume(data_.path(), "x.y").error(), "Invalid session id");
}

TEST_F(SessionResume, CancellingAlsoEndsTheMissionsWait) {
  auto hub = data_ / "hub/proj-00000001";
  hub::Mission mission;
  mission.id = 4;
  mission.title = "t";
  mission.status = "waiting";
  mission.agent = "codex";
  mission.extra.set("limitedEngines", Json::array({"claude", "codex"}));
  ASSERT_TRUE(hub::save_mission(hub, mission));
  Json m = desktop("codex");
  m["mission"] = 4;
  m["hub"] = hub.string();
  session("s6", m);
  ASSERT_TRUE(cancel_session_resume(data_.path(), "s6"));
  auto saved = hub::read_mission_file(hub, 4);
  ASSERT_TRUE(saved);
  const Json* stored = saved->extra.find("usageLimitResume");
  ASSERT_TRUE(stored);
  auto retry = retry_from_json(*stored);
  ASSERT_TRUE(retry);
  EXPECT_TRUE(retry->cancelled);
  EXPECT_EQ(retry->reset_at, 0);
  EXPECT_TRUE(on_limited_engine(*saved));
}

TEST_F(SessionResume, ASignInMakesTheRetryDueNow) {
  Json m = desktop("grok");
  m["accountDir"] = "/acc/one/";
  session("a", m);
  m["accountDir"] = "/acc/two";
  session("b", m);
  session("c", desktop("codex"));
  for (const char* id : {"a", "b", "c"}) step(id, LimitNotice{kLimit, kLimit}, kNow);
  LogWatch log;
  EXPECT_EQ(lift_session_waits(data_.path(), "grok", "/acc/one", kNow + 5), 1u);
  EXPECT_TRUE(log.has("session a: its grok account signed in again, retry is due now"));
  auto retry = read_usage_limit_resume(meta("a"));
  EXPECT_EQ(retry->next_at, kNow + 5);
  EXPECT_EQ(retry->reset_at, kNow + 5);
  EXPECT_EQ(read_usage_limit_resume(meta("b"))->next_at, kReset + 60);
}

TEST_F(SessionResume, ThePassSkipsWhenAnotherHolderHasTheLock) {
  session("s7", desktop("grok"));
  step("s7", LimitNotice{kLimit, kLimit}, kNow);
  write_file(data_ / "sessions/broken/meta.json", "{");
  auto probe = [this](const std::string&, const Json&) { return SessionProbe{std::nullopt, true, action()}; };
  {
    auto held = resume_lock(data_.path());
    ASSERT_TRUE(held);
    EXPECT_FALSE(try_resume_lock(data_.path()));
    resume_sessions_pass(data_.path(), kReset + 60, probe);
    EXPECT_EQ(actions_, 0);
  }
  LogWatch log;
  resume_sessions_pass(data_.path(), kReset + 60, probe);
  EXPECT_EQ(actions_, 1);
  EXPECT_TRUE(log.has("usage-limit-resume: session broken polling failed: "));
  EXPECT_TRUE(try_resume_lock(data_.path()));
}

TEST_F(SessionResume, MissionLocksAreHeldPerMission) {
  auto first = mission_resume_lock(data_.path(), 9);
  ASSERT_TRUE(first);
  EXPECT_FALSE(mission_resume_lock(data_.path(), 9));
  EXPECT_TRUE(mission_resume_lock(data_.path(), 10));
  EXPECT_TRUE(std::filesystem::exists(data_ / ".usage-limit-resume-9.lock"));
}

TEST_F(SessionResume, ResetTimesFallBackStepByStep) {
  EXPECT_EQ(resume_reset_time(data_.path(), "grok", kLimit, kNow), kReset);
  EXPECT_EQ(resume_reset_time(data_.path(), "claude", "usage limit", kNow), kNow + 3600);
  EXPECT_EQ(resume_reset_time(data_.path(), "grok", "usage limit", kNow), kNow + 1800);
  save_engine_limits(EngineLimitsStore(data_.path()), {{"dadi", Spent{kNow + 900 - kEpoch2001, std::nullopt}}});
  EXPECT_EQ(resume_reset_time(data_.path(), "dadi", "usage limit", kNow), kNow + 900);
  State state = default_account_state();
  state.spent["default"] = kNow + 600;
  write_account_state(*account_dir_env("dadi", data_.path()), state);
  EXPECT_EQ(resume_reset_time(data_.path(), "dadi", "usage limit", kNow), kNow + 600);
}

TEST_F(SessionResume, WorkCanGoOnWhenAnInstalledEngineComesBackSooner) {
  bm::testing::TempDir bin;
  testing::make_executable(bin / "grok");
  const double now = unix_now();
  save_engine_limits(EngineLimitsStore(data_.path()), {{"grok", Spent{now + 600 - kEpoch2001, now - kEpoch2001}},
                                                       {"dadi", Spent{now + 300 - kEpoch2001, now - kEpoch2001}}});
  EXPECT_EQ(earliest_resume_time(data_.path(), "codex", "quota exceeded", now, bin.path().string()), now + 600)
      << "dadi ends sooner but is not installed";
  EXPECT_EQ(earliest_resume_time(data_.path(), "codex", "quota exceeded, resets in 5m", now, bin.path().string()),
            now + 300);
}

}  // namespace
}  // namespace bm::agent
