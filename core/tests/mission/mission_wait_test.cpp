// A step waiting for its mission's merge: the merge's branch, commit and summary handed
// on, a removed mission, the wait limit and a stop while waiting.
#include "mission/workflow_steps/mission_wait.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "git/output.h"
#include "git/runner.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "support/app_log.h"
#include "workflow_steps_fixture.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using bm::testing::LogSince;

// The wait blocks the test's own thread, so whatever should end it, a merge or a stop, has to come
// from `later`.
class MissionWait : public test::StepsFixture {
 protected:
  // Throws when the save fails, since a gtest ASSERT cannot be used in a function that returns a
  // value.
  hub::Mission mission(std::int64_t id, std::string status) {
    hub::Mission m;
    m.id = id;
    m.title = "Ship";
    m.goal = "Ship it";
    m.status = std::move(status);
    auto saved = hub::save_mission(hub, m);
    if (!saved) throw std::runtime_error(saved.error());
    return *saved;
  }
  // The thread owns a copy of the mission and saves it whole. Fields a test sets on its mission
  // beforehand, such as the branch or summary, therefore reach the disk together with the "merged"
  // status.
  void merge_later(hub::Mission m, std::chrono::milliseconds after) {
    later = std::thread([this, m, after]() mutable {
      std::this_thread::sleep_for(after);
      m.status = "merged";
      (void)hub::save_mission(hub, m);
    });
  }
  // Destroying a joinable std::thread ends the process, and the thread still uses the fixture's
  // members, so it is joined here.
  void TearDown() override {
    if (later.joinable()) later.join();
  }
  std::thread later;
};

TEST_F(MissionWait, AMergeHandsTheBranchCommitAndSummaryOn) {
  // With a poll of 50 ms and a merge after 200 ms, the wait first finds the mission still running.
  context.mission_poll = std::chrono::milliseconds(50);
  auto m = mission(3, "running");
  m.branch = "brindlemor/ship";
  // The spaces around the summary and the commit are there to show that the handoff carries both
  // trimmed.
  m.summary = "  Shipped the release.  ";
  m.extra.set("mergedCommit", " abc123 ");
  merge_later(m, std::chrono::milliseconds(200));
  LogSince log;
  auto outcome = wait_for_mission_merge(context, 0, hub, 3, 4);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_FALSE(outcome.failed);
  const std::string label = hub::issue_ticket_key(hub, 3).value_or("?");
  EXPECT_EQ(outcome.output, fmt::format("Mission {} was merged.\n", label)) << "named by its ticket";
  // Falls back to an empty label because the handoff is not asserted until the next line.
  EXPECT_EQ(outcome.handoff ? outcome.handoff->mission_label : "", label);
  ASSERT_TRUE(outcome.handoff);
  EXPECT_EQ(outcome.handoff->merged, 3u);
  EXPECT_EQ(outcome.handoff->branch, "brindlemor/ship");
  EXPECT_EQ(outcome.handoff->commit, "abc123");
  EXPECT_EQ(outcome.handoff->summary, "Shipped the release.");
  EXPECT_TRUE(log.has("bot step of 4: mission 3 merged, run continues")) << log.text();
}

TEST_F(MissionWait, AMergeWithoutItsCommitFindsItOnTheBaseBranch) {
  // Leaves two empty commits on main: the merge, whose subject names mission 5, and a later one on
  // top. The identity is given on the command line so that the commits need no git configuration.
  ASSERT_EQ(std::system(fmt::format("cd '{}' && git init -q -b main && git -c user.email=t@t -c user.name=t commit -q "
                                    "--allow-empty -m 'Merge mission 5: ship' && git -c user.email=t@t -c user.name=t "
                                    "commit -q --allow-empty -m later",
                                    project.string())
                            .c_str()),
            0);
  // Already merged and without a "mergedCommit", so the wait needs no second thread and has to
  // find the commit in the history.
  auto m = mission(5, "merged");
  m.base_branch = "main";
  ASSERT_TRUE(hub::save_mission(hub, m));
  auto outcome = wait_for_mission_merge(context, 0, hub, 5, 4);
  ASSERT_TRUE(outcome.handoff);
  const std::string merge = git::trim_text(git::run_git({"rev-parse", "HEAD~1"}, project).stdout_text);
  EXPECT_EQ(merge.size(), 40u);
  EXPECT_EQ(outcome.handoff->commit, merge) << "the merge, not the commit after it";
}

TEST_F(MissionWait, ARemovedMissionTheWaitLimitAndAStopEndTheWait) {
  // No mission 77 was ever stored, and a missing mission counts as removed. The outcome is failed
  // although its exit code stays 0; `not_started` holds the reason.
  auto gone = wait_for_mission_merge(context, 0, hub, 77, 4);
  EXPECT_TRUE(gone.failed);
  EXPECT_EQ(gone.exit_code, 0);
  EXPECT_EQ(gone.not_started, "mission gone");
  EXPECT_EQ(gone.output, "Mission #77 was removed. The steps after it are skipped.\n");

  mission(8, "running");
  context.mission_poll = std::chrono::milliseconds(50);
  context.mission_wait_limit = std::chrono::milliseconds(300);
  // The limit of 300 ms is worded as 1 hours: the text does not go below one hour.
  EXPECT_EQ(mission_wait_notice(context), "The run waits until the mission is merged, 1 hours at most.\n");
  auto late = wait_for_mission_merge(context, 0, hub, 8, 4);
  EXPECT_TRUE(late.failed);
  EXPECT_EQ(late.not_started, "mission not merged in time");
  EXPECT_EQ(late.output, fmt::format("Mission {} was not merged within 1 hours. The steps after it are skipped.\n",
                                     hub::issue_ticket_key(hub, 8).value_or("?")));

  // Mission 8 is still running, so the limit is raised far enough that the stop ends this wait,
  // not the clock.
  context.mission_wait_limit = std::chrono::seconds(60);
  context.detach = true;
  const auto token = context.registry->add(key, 4, 1);
  // Looks for the busy state up to 200 times, 10 ms apart, about 2 seconds in all. Stopping
  // earlier could hit the run before the wait had begun.
  later = std::thread([this, token] {
    for (int i = 0; i < 200; ++i) {
      auto entries = context.registry->entries();
      if (!entries.empty() && entries.front().state == 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(context.registry->entries().front().state, 1) << "busy while it waits";
    (void)workflow::stop_workflow_run(context.workflows_dir, 4);
  });
  // A stop needs a live holder of the run's lock.
  ASSERT_EQ(workflow::take_run_lock(context.workflows_dir, 4), true);
  auto stopped = wait_for_mission_merge(context, token, hub, 8, 4);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.output, "");
  // The wait has to undo the busy mark on its way out, also when it is stopped.
  EXPECT_EQ(context.registry->entries().front().state, 0);
  EXPECT_FALSE(context.registry->entries().front().busy);
}

}  // namespace
}  // namespace bm::mission
