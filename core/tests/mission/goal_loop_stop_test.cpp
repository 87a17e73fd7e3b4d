/*
 * Checks the decision taken when a goal-loop mission's turn ends: a text that keeps the agent
 * working, or no value, which lets the turn end. The fixture saves a running mission that works in
 * the test's repository, and each stop moves a hand-kept clock on before asking. What one stop
 * remembers for the next (the streak, the time of the last nudge) sits in the mission file's extra
 * fields, so the order of stops inside a test matters. Progress is judged by comparing
 * fingerprints of the mission's working state, and a run of six hours ends the loop whatever the
 * progress.
 */
#include "mission/goals/goal_loop_stop.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>

#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/goals/goal_progress.h"
#include "mission/launch/create_mission.h"
#include "mission_test_support.h"
#include "support/app_log.h"

namespace bm::mission {
namespace {

using bm::testing::LogSince;

class GoalLoopStop : public testing::ProjectHubTest {
 protected:
  // Mission time, handed to the decision as an argument, so the tests move it by hand instead of
  // waiting.
  double now = hub::mission_time_now();

  hub::Mission stored(std::int64_t id) const { return *hub::read_mission_file(hub.hub_folder, id); }

  // A running goal-loop mission worked on in the project's own checkout.
  std::int64_t looping(const std::function<void(hub::Mission&)>& change = {}) {
    hub::Mission m = *create_mission(hub, "Loop me", std::nullopt);
    m.status = "running";
    m.directory = repo.path().string();
    m.extra.set("goalLoop", true);
    // One minute in, far below the 21600 second limit, so the runtime stays out of the way unless
    // a test sets another start.
    m.extra.set("goalStartedAt", now - 60);
    // Runs after the defaults and before the save, so a test can override or remove any of them.
    if (change) change(m);
    auto saved = hub::save_mission(hub.hub_folder, m);
    EXPECT_TRUE(saved) << saved.error();
    return m.id;
  }

  // The clock moves inside the call, so after it `now` equals the time the decision saw. The
  // nudgedAt checks rely on that.
  std::optional<std::string> stop(std::int64_t id) { return goal_loop_stop_decision(hub.hub_folder, id, now += 30); }
};

// Each case spoils a single condition of a mission that would otherwise be held back. The text
// "true" does not switch the loop on; it has to be a JSON boolean.
TEST_F(GoalLoopStop, AMissionThatIsNotAtWorkInAGoalLoopLetsTheTurnEndUntouched) {
  struct Case {
    const char* what;
    std::function<void(hub::Mission&)> change;
  } cases[] = {
      {"goalLoop as text", [](hub::Mission& m) { m.extra.set("goalLoop", "true"); }},
      {"no goalLoop", [](hub::Mission& m) { m.extra.remove("goalLoop"); }},
      {"finished", [](hub::Mission& m) { m.finished = true; }},
      {"stuck", [](hub::Mission& m) { m.stuck = true; }},
      {"paused", [](hub::Mission& m) { m.paused = true; }},
      {"in conflict", [](hub::Mission& m) { m.conflict = true; }},
      {"blocked", [](hub::Mission& m) { m.blocked = "needs a key"; }},
      {"waiting", [](hub::Mission& m) { m.status = "waiting"; }},
      {"planning without auto", [](hub::Mission& m) { m.status = "planning"; m.extra.set("auto", false); }},
  };
  for (const auto& c : cases) {
    std::int64_t id = looping(c.change);
    EXPECT_EQ(stop(id), std::nullopt) << c.what;
    EXPECT_FALSE(stored(id).extra.contains("nudgedAt")) << c.what;
  }
  // An id without a mission file also lets the turn end, rather than failing.
  EXPECT_EQ(goal_loop_stop_decision(hub.hub_folder, 999, now), std::nullopt);
}

TEST_F(GoalLoopStop, BlocksUntilThreeStopsWithoutProgressAndCountsProgressAsAFreshStart) {
  // Planning counts as being at work here because auto is on; the same status with auto off lets
  // the turn end in the test above.
  std::int64_t id = looping([](hub::Mission& m) { m.extra.set("auto", true); m.status = "planning"; });
  std::string key = fmt::format("{}-{}", hub::ticket_prefix(hub.hub_folder), *hub::find_issue_number(hub.hub_folder, id));
  LogSince log;
  // The first stop already counts as 1/3, although there was no earlier fingerprint to compare
  // with.
  for (int streak = 1; streak <= 3; ++streak) {
    auto text = stop(id);
    ASSERT_TRUE(text) << streak;
    EXPECT_EQ(*text, fmt::format(
                         "{} goal loop is not complete yet (no-progress stop {}/3). Do not stop: continue implementing "
                         "and verifying all remaining requirements. If criteria are not recorded yet, record 3 to 5 "
                         "recommended ones with mission_define right away. Run every completion criterion's check "
                         "command yourself, audit for missed requirements or edge cases, and call mission_finish with "
                         "id {}. If already merged elsewhere call mission_abort(id: {}, kind: \"duplicate\"); if some "
                         "criteria pass and others cannot be met call kind: \"partial\"; only if an external "
                         "account/key/device/payment/approval is needed call kind: \"blocked\" with the reason.",
                         key, streak, id, id));
    EXPECT_TRUE(log.has(fmt::format(
        "mission {}: goal-loop Stop hook blocked turn end (progressed=false, no_progress_streak={}/3)", id, streak)));
    EXPECT_EQ(*stored(id).extra.find("nudgedAt"), now);
    EXPECT_EQ(*stored(id).extra.find("goalStallStreak"), streak);
  }
  double last_nudge = now;
  // The fourth idle stop finds the streak at 3 and releases the turn. It leaves the mission file
  // alone, so nudgedAt keeps the time of the third stop.
  EXPECT_EQ(stop(id), std::nullopt);
  EXPECT_TRUE(log.has(fmt::format("mission {}: goal-loop hit 3 consecutive stops without progress", id)));
  EXPECT_EQ(*stored(id).extra.find("nudgedAt"), last_nudge);
  EXPECT_EQ(stop(id), std::nullopt) << "nothing was saved, so the next idle stop releases again";

  // A new file in the checkout changes the fingerprint. The streak drops from 3 to 0 and the turn
  // is held again, so a released loop can pick up where it was.
  repo.write("work.txt", "step one\n");
  auto text = stop(id);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("(progress detected; continuing goal loop)"), std::string::npos);
  EXPECT_TRUE(log.has(
      fmt::format("mission {}: goal-loop Stop hook blocked turn end (progressed=true, no_progress_streak=0/3)", id)));
  // The streak is stored as 0, not removed.
  EXPECT_EQ(*stored(id).extra.find("goalStallStreak"), 0);
}

TEST_F(GoalLoopStop, EachPartOfTheWorkingStateCountsAsProgress) {
  std::int64_t id = looping([](hub::Mission& m) { m.criteria.push_back(testing::criterion(1, "It builds")); });
  ASSERT_TRUE(stop(id));
  std::string before = goal_progress_fingerprint(stored(id));
  EXPECT_EQ(goal_progress_fingerprint(stored(id)), before) << "the same state prints the same";
  // These run in order and build on each other: the second commits the file the first wrote. Each
  // is compared with the state just before it, so a change that failed to show could not hide
  // behind an earlier one.
  std::function<void()> changes[] = {
      [&] { repo.write("new.txt", "x\n"); },
      [&] { repo.commit_all("commit the new file"); },
      [&] { repo.write("README", "changed\n"); },
      [&] {
        hub::Mission m = stored(id);
        m.criteria[0].passed = true;
        ASSERT_TRUE(hub::save_mission(hub.hub_folder, m));
      },
      [&] {
        hub::Mission m = stored(id);
        m.extra.set("progress", "half way");
        ASSERT_TRUE(hub::save_mission(hub.hub_folder, m));
      },
  };
  for (auto& change : changes) {
    change();
    std::string after = goal_progress_fingerprint(stored(id));
    EXPECT_NE(after, before);
    before = after;
  }
  auto text = stop(id);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("mission_define"), std::string::npos) << "a mission with criteria gets no reminder";
}

TEST_F(GoalLoopStop, ALoopThatRanSixHoursIsReleased) {
  LogSince log;
  // stop adds 30 seconds before it asks, so the run measures exactly 21600 seconds. The limit is
  // inclusive: one second less would still be held.
  std::int64_t id = looping([&](hub::Mission& m) { m.extra.set("goalStartedAt", now - 21600 + 30); });
  EXPECT_EQ(stop(id), std::nullopt);
  EXPECT_TRUE(log.has(fmt::format("mission {}: goal-loop reached max runtime (21600s >= 21600s); stopping", id)));
  EXPECT_FALSE(stored(id).extra.contains("nudgedAt"));

  // Without a start mark the mission's creation time counts.
  hub::Mission m = *create_mission(hub, "Old loop", std::nullopt);
  m.status = "running";
  m.extra.set("goalLoop", true);
  // 30000 seconds old is past the limit, and goalStartedAt is left unset on purpose.
  m.created = now - 30000;
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, m));
  hub::Mission copy = stored(m.id);
  // Works on the copy in memory, and fills in the missing start mark there from the creation time.
  EXPECT_EQ(update_goal_progress(copy, now).verdict, GoalVerdict::stop);
  EXPECT_EQ(*copy.extra.find("goalStartedAt"), *copy.created);
}

}  // namespace
}  // namespace bm::mission
