/*
 * Covers switching a goal loop on and off, for a mission directly or through its issue, and the
 * start errors that pass by themselves. The switch is kept in the extra fields of the saved
 * record, next to the loop's start time, stall streak and progress hash, and the two directions
 * clear different ones. An issue hands its switch on to its mission unless that one is merged. The
 * error tests then check which messages count as passing and when a queued mission is put back for
 * another try.
 */
#include "mission/goals/goal_loop.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "../hub/record_test_support.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/launch/create_mission.h"
#include "mission_test_support.h"

namespace bm::mission {
namespace {

using bm::testing::log_count;

class GoalLoop : public testing::ProjectHubTest {
 protected:
  hub::Mission stored(std::int64_t id) { return *hub::read_mission_file(hub.hub_folder, id); }
};

TEST_F(GoalLoop, OnKeepsTheFirstStartAndClearsTheStallStreakEachTime) {
  hub::Mission m = *create_mission(hub, "Loop me", std::nullopt);
  // Leftovers of an earlier loop that had used up its three stops. Unless the streak is cleared,
  // the next idle stop would release the turn at once.
  m.extra.set("goalStallStreak", 3);
  m.extra.set("goalProgressHash", "abc");
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, m));

  auto first = set_mission_goal_loop(hub, m.id, true);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first->extra.find("goalLoop"), true);
  EXPECT_EQ(*first->extra.find("auto"), true);
  EXPECT_FALSE(first->extra.contains("goalStallStreak"));
  // Switching on keeps the progress hash; switching off, further down, is what removes it.
  EXPECT_EQ(*first->extra.find("goalProgressHash"), "abc");
  const Json started = *first->extra.find("goalStartedAt");
  ASSERT_TRUE(started.is_number());
  EXPECT_EQ(log_count(fmt::format("mission {}: goalLoop set to true", m.id)), 1u);

  ASSERT_TRUE(set_mission_goal_loop(hub, m.id, true));
  auto off = set_mission_goal_loop(hub, m.id, false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->extra.contains("goalLoop"));
  EXPECT_FALSE(off->extra.contains("goalProgressHash"));
  // Switching on also set auto, and switching off does not take that back.
  EXPECT_EQ(*off->extra.find("auto"), true);
  hub::Mission again = *set_mission_goal_loop(hub, m.id, true);
  // The start time outlives the off switch, so turning a loop off and on does not win it a fresh
  // six hours.
  EXPECT_EQ(*again.extra.find("goalStartedAt"), started);
  EXPECT_EQ(log_count(fmt::format("mission {}: goalLoop set to false", m.id)), 1u);

  auto missing = set_mission_goal_loop(hub, 42, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There is no mission 42.");
}

TEST_F(GoalLoop, AnIssuePassesItsSwitchToAMissionThatIsNotMerged) {
  hub::Mission m = *create_mission(hub, "Issue loop", std::nullopt);
  // Creating the mission also made an issue for it. The two numbers need not be equal, so the
  // issue's is looked up.
  std::int64_t number = *hub::find_issue_number(hub.hub_folder, m.id);
  auto written = set_issue_goal_loop(hub, number, true);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written->extra.find("goalLoop"), true);
  EXPECT_EQ(*stored(m.id).extra.find("goalLoop"), true);
  EXPECT_EQ(log_count(fmt::format("#{}: goalLoop set to true", number)), 1u);

  // After the merge the issue's switch goes off, but the mission keeps the goalLoop it was given
  // before.
  hub::Mission merged = stored(m.id);
  merged.status = "merged";
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, merged));
  ASSERT_TRUE(set_issue_goal_loop(hub, number, false));
  EXPECT_FALSE(hub::read_hub_issue(hub.hub_folder, number)->extra.contains("goalLoop"));
  EXPECT_TRUE(stored(m.id).extra.contains("goalLoop"));

  auto missing = set_issue_goal_loop(hub, 77, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "There is no issue #77.");
}

// The claim error is known by its prefix, colon included, with or without text after it. The merge
// lock is known by the whole sentence, so a missing full stop is enough to refuse it. Its Korean
// wording counts too.
TEST(PassingStartErrors, AreTheClaimAndTheMergeLockOnly) {
  EXPECT_TRUE(is_passing_start_error("launch-busy: This mission is already being started."));
  EXPECT_TRUE(is_passing_start_error("launch-busy:"));
  EXPECT_TRUE(is_passing_start_error("Another merge is running. It will be retried shortly."));
  EXPECT_TRUE(is_passing_start_error("다른 병합이 진행 중입니다. 잠시 후 다시 시도합니다."));
  EXPECT_FALSE(is_passing_start_error("launch-busy This mission is already being started."));
  EXPECT_FALSE(is_passing_start_error("Another merge is running. It will be retried shortly"));
  EXPECT_FALSE(is_passing_start_error("The worktree could not be made: boom"));
}

TEST(PassingStartErrors, RequeueAQueuedMissionThatNeverGotAFolder) {
  hub::Mission m = testing::plain_mission(9);
  m.queued = true;
  m.stuck = true;
  // A third kind of passing error, known by how the message begins; the text here breaks off in
  // mid-sentence and still matches.
  m.extra.set("startError", "work branch: its checkout has uncommitted changes or a git operation in progress, so");
  hub::Mission with_folder = m;
  // A folder means the start got past making one, so this copy must keep its error and is not
  // requeued.
  with_folder.directory = "/w/9";
  EXPECT_FALSE(requeue_after_passing_start_error(with_folder));
  EXPECT_TRUE(with_folder.extra.contains("startError"));
  EXPECT_TRUE(requeue_after_passing_start_error(m));
  EXPECT_FALSE(m.extra.contains("startError"));
  EXPECT_EQ(m.stuck, std::nullopt);
  // The first call removed startError, so a second finds nothing to do. A caller can repeat it
  // without requeueing twice.
  EXPECT_FALSE(requeue_after_passing_start_error(m));
  hub::Mission busy = testing::plain_mission(10);
  busy.queued = true;
  busy.extra.set("startError", "launch-busy: This mission is already being started.");
  EXPECT_FALSE(requeue_after_passing_start_error(busy));  // a claim error is not requeued here
  // No stuck mark is set on this mission, so the requeue does not depend on one.
  busy.extra.set("startError", "Another merge is running. It will be retried shortly.");
  EXPECT_TRUE(requeue_after_passing_start_error(busy));
}

}  // namespace
}  // namespace bm::mission
