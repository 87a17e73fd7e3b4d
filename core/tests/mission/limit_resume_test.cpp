/*
 * Follows a mission stopped at an engine's usage limit from the noted reset time, through a
 * claimed resume attempt, to its success or its next wait. The retry state is JSON under
 * usageLimitResume in the mission's extra fields, so the tests set it up and check it through the
 * stored mission, and one call finds what the previous one left there. Whether codex can start is
 * decided by the folder of programs a call is given, or by PATH for headless reports, which take
 * no such folder.
 */
#include "mission/waits/limit_resume.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "../hub/record_test_support.h"
#include "agent/limit_records.h"
#include "agent/usage_retry.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/launch/create_mission.h"
#include "mission/launch/launch_mission.h"
#include "mission_test_support.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class LimitResume : public testing::AgentProjectTest {
 protected:
  bm::testing::TempDir codex_bin{"codex-bin"};
  bm::testing::TempDir no_bin{"no-bin"};
  // Read once per test, so offsets such as now - 100 and the time handed to the code under test
  // refer to the same instant.
  double now = testing::unix_now();
  void SetUp() override {
    AgentProjectTest::SetUp();
    install_agents(codex_bin.path(), {"codex"});
  }
  // Dereferences both the lookup and the parse, so the mission must already carry a readable
  // usageLimitResume.
  agent::Retry retry(std::int64_t id) { return *agent::retry_from_json(*stored(id).extra.find("usageLimitResume")); }
  void set_retry(std::int64_t id, const agent::Retry& r) {
    edit(id, [&](hub::Mission& m) { m.extra.set("usageLimitResume", agent::retry_json(r)); });
  }
  // A mission on codex in its worktree, stopped stuck at codex's limit.
  hub::Mission stuck_on_codex() {
    // The launch is given only the mission's id, so the engine has to be saved before it. The
    // stuck marks come after the launch, on a mission that already has its session.
    hub::Mission m = *create_mission(hub, "Resume me", std::nullopt);
    m.extra.set("engine", "codex");
    EXPECT_TRUE(hub::save_mission(hub.hub_folder, m));
    EXPECT_TRUE(launch_mission(hub, m.id, "Me", codex_bin.path().string()));
    return edit(m.id, [](hub::Mission& x) {
      x.queued.reset();
      x.stuck = true;
      x.extra.set("limitedEngines", Json::array({"codex"}));
    });
  }
};

TEST_F(LimitResume, ResetTimesScheduleAndRefillTheBudget) {
  hub::Mission m = *create_mission(hub, "Limits", std::nullopt);
  const double t = 1'000'000;
  ASSERT_TRUE(note_reset_time(hub, m.id, t));
  agent::Retry first = retry(m.id);
  EXPECT_EQ(first.attempts, 0);
  EXPECT_EQ(first.reset_at, t);
  // The resume is due a minute after the reset: 1,000,000 gives 1,000,060.
  EXPECT_EQ(first.next_at, t + 60);
  // Noting the same reset again leaves the record equal, so repeated reports cost no budget.
  ASSERT_TRUE(note_reset_time(hub, m.id, t));
  EXPECT_EQ(retry(m.id), first);

  agent::Retry spent = first;
  spent.attempts = 3;
  spent.next_at.reset();
  spent.in_flight = true;
  set_retry(m.id, spent);
  // A reset at 999,995 is not later than the recorded 1,000,000, so the three spent attempts stay
  // spent; only the in-flight flag is dropped.
  ASSERT_TRUE(note_reset_time(hub, m.id, t - 5));
  EXPECT_EQ(log_count("maximum attempts reached (3); no more retries"), 1u);
  EXPECT_EQ(retry(m.id).attempts, 3);
  EXPECT_FALSE(retry(m.id).in_flight);
  // A later reset starts a new budget: attempts return to 0 and the next try is at 1,000,500 + 60.
  ASSERT_TRUE(note_reset_time(hub, m.id, t + 500));
  EXPECT_EQ(retry(m.id).attempts, 0);
  EXPECT_EQ(retry(m.id).next_at, t + 560);
  EXPECT_EQ(log_count("budget spent on an earlier reset refilled"), 1u);
  EXPECT_TRUE(note_reset_time(hub, 404, t));  // a missing mission is nothing to do
}

TEST_F(LimitResume, AClaimedAttemptThatCannotStartWaitsAgain) {
  hub::Mission m = stuck_on_codex();
  // Reset 100 seconds ago plus the 60 second delay makes the attempt due 40 seconds before now.
  agent::Retry due = agent::schedule_after_reset(now - 100);
  set_retry(m.id, due);
  auto result = resume_after_limit(hub, m.id, "codex", data.path(), no_bin.path().string(), "Me", now);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->kind, HandOverKind::Nothing);
  EXPECT_EQ(log_count(fmt::format("mission {} attempting resume on reset engine codex", m.id)), 1u);
  hub::Mission after = stored(m.id);
  agent::Retry r = retry(m.id);
  // The attempt is counted although codex never started, so an engine that cannot be launched
  // still uses up the budget.
  EXPECT_EQ(r.attempts, 1);
  EXPECT_FALSE(r.in_flight);
  EXPECT_EQ(r.last_failed_engine, "codex");
  EXPECT_EQ(*after.extra.find("limitedEngines"), Json::array({"codex"}));
  EXPECT_EQ(after.stuck, true);
  EXPECT_EQ(*after.extra.find("stuckReason"),
            "its resume on codex did not start; retried once the usage limit resets");

  // Not due yet: nothing is claimed and nothing happens.
  auto early = resume_after_limit(hub, m.id, "codex", data.path(), no_bin.path().string(), "Me", now);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->kind, HandOverKind::Nothing);
  EXPECT_EQ(retry(m.id).attempts, 1);
}

TEST_F(LimitResume, AnEngineThatFailedLatelyIsNotTakenAsAvailable) {
  hub::Mission m = stuck_on_codex();
  agent::Retry r = agent::schedule_after_reset(now + 1000);  // not due
  r.last_failed_engine = "codex";
  // A failure 100 seconds old still rules codex out even though it is installed; below, one 200
  // seconds old no longer does.
  r.last_attempt = now - 100;
  set_retry(m.id, r);
  auto early = resume_after_limit(hub, m.id, "codex", data.path(), codex_bin.path().string(), "Me", now);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->kind, HandOverKind::Nothing);

  r.last_attempt = now - 200;
  set_retry(m.id, r);
  auto resumed = resume_after_limit(hub, m.id, "codex", data.path(), codex_bin.path().string(), "Me", now);
  ASSERT_TRUE(resumed) << resumed.error();
  ASSERT_EQ(resumed->kind, HandOverKind::Start);
  EXPECT_EQ(resumed->plan.engine, "codex");
  // The scheduled time is still ahead, so this start comes from codex being available and spends
  // no attempt.
  EXPECT_EQ(log_count(fmt::format("mission {} resuming on available engine codex (forced probe attempts: 0)", m.id)),
            1u);
  EXPECT_TRUE(retry(m.id).in_flight);
  EXPECT_EQ(retry(m.id).last_failed_engine, std::nullopt);
  EXPECT_EQ(stored(m.id).stuck, std::nullopt);

  agent::Retry two = retry(m.id);
  // Set by hand so that the success has a count to report before it is cleared.
  two.attempts = 2;
  set_retry(m.id, two);
  ASSERT_TRUE(finish_resume_attempt(hub, m.id, true));
  EXPECT_EQ(log_count("success after 2 attempt(s); subsequent retries cancelled, budget refilled"), 1u);
  EXPECT_EQ(retry(m.id).attempts, 0);
  EXPECT_EQ(retry(m.id).next_at, std::nullopt);
  EXPECT_FALSE(retry(m.id).in_flight);
}

TEST_F(LimitResume, AHeadlessSessionAtItsLimitFallsBackOrSchedulesItsResume) {
  hub::Mission m = stuck_on_codex();
  m = edit(m.id, [](hub::Mission& x) {
    x.stuck.reset();
    x.extra.remove("limitedEngines");
  });
  HeadlessLimitReport report;
  // The limit message is already filled in, yet the report is ignored: its kind decides, not its
  // text.
  report.kind = HeadlessReportKind::Other;
  report.mission = m.id;
  report.engine = "codex";
  report.session = *m.agent;
  report.limit_message = "You've hit your usage limit.";
  report.plan.hub_folder = hub.hub_folder.string();
  auto other = continue_headless_after_limit(data.path(), report, now);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->kind, HandOverKind::Nothing);

  report.kind = HeadlessReportKind::UsageLimit;
  // A session name other than the mission's current agent makes the report stale, and nothing is
  // done for it.
  report.session = "Codex FFFF";
  EXPECT_EQ(continue_headless_after_limit(data.path(), report, now)->kind, HandOverKind::Nothing);

  report.session = *m.agent;
  // With no engine on PATH there is nothing to fall back to, so the mission is parked with a
  // scheduled resume.
  bm::testing::ScopedEnv path("PATH", no_bin.path().c_str());
  auto parked = continue_headless_after_limit(data.path(), report, now);
  ASSERT_TRUE(parked) << parked.error();
  EXPECT_EQ(parked->kind, HandOverKind::NoEngine);
  hub::Mission after = stored(m.id);
  EXPECT_EQ(after.stuck, true);
  ASSERT_TRUE(after.extra.contains("usageLimitResume"));
  EXPECT_GT(retry(m.id).reset_at, now);
  // The limit is also kept per engine in the data folder, apart from the mission's own record.
  EXPECT_TRUE(agent::engine_limited_until(agent::EngineLimitsStore(data.path()), "codex", now));

  // A hub folder that does not exist is an error, unlike the ignored reports above, which succeed
  // with Nothing.
  report.plan.hub_folder = (data / "hub" / "nowhere").string();
  EXPECT_FALSE(continue_headless_after_limit(data.path(), report, now));
}

}  // namespace
}  // namespace bm::mission
