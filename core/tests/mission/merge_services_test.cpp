// Merging with the services this library installs by itself: the work branch pushed to
// its remote, the mission's worktree retired, and a publishing project's mission pushed.
#include "mission/merging/merge_services.h"

#include <gtest/gtest.h>

#include "../git/git_fixture.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/merging/merge_mission.h"
#include "mission_test_support.h"
#include "publish_test_support.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Mission 1 works on "mission-1" in a worktree of its own, finished, based on "develop",
// which tracks the bare origin.
class DefaultServices : public testing::ProjectHubTest {
 protected:
  // Declared before bare, whose path is built from it; members are initialised in this order.
  bm::testing::TempDir side{"merge-services"};
  fs::path bare = side.path() / "remote.git";
  fs::path worktree;

  // The remote must exist and have develop before the mission branches off. The -u on the push
  // gives develop its upstream, and mission-1 is never pushed here, so it can reach the remote
  // only through a merge under test.
  void SetUp() override {
    ProjectHubTest::SetUp();
    git_ok(side.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
    repo.git({"remote", "add", "origin", bare.string()});
    repo.git({"push", "-q", "origin", "main"});
    repo.git({"branch", "develop"});
    repo.git({"push", "-q", "-u", "origin", "develop"});
    worktree = data.path() / "wt-1";
    repo.git({"worktree", "add", "-q", "-b", "mission-1", worktree.string(), "develop"});
    write_file(worktree / "feature.txt", "feature\n");
    git_ok(worktree, {"add", "-A"});
    git_ok(worktree, {"commit", "-q", "-m", "feat: add the feature"});
    hub::Mission m = testing::plain_mission(1, "running");
    m.title = "Add the feature";
    m.directory = worktree.string();
    m.branch = "mission-1";
    m.base_branch = "develop";
    m.finished = true;
    ASSERT_TRUE(hub::save_mission(hub.hub_folder, m));
  }
  // The services are shared by the whole process, so a test that replaced them would otherwise
  // change how later tests merge.
  void TearDown() override { set_merge_services(default_merge_services()); }

  // Returns an empty string when the remote lacks the branch, so a push that never happened shows
  // up as a plain mismatch and not as an error.
  std::string remote_head(const std::string& branch) {
    auto [ok, out] = git_try(bare, {"rev-parse", "--verify", "-q", "refs/heads/" + branch});
    return ok ? out.substr(0, out.find('\n')) : std::string();
  }
  static std::string text_of(const MergeOutcome& outcome) {
    if (auto* n = std::get_if<NotMerged>(&outcome)) return n->text;
    return "<not a refusal>";
  }
};

TEST_F(DefaultServices, ALocalMergePushesTheWorkBranchAndRetiresTheWorktree) {
  // The after-merge callback is empty here, so what happens beyond the merge comes from the
  // installed services.
  MergeOutcome outcome = merge_one_mission(hub, 1, {});
  auto* merged = std::get_if<Merged>(&outcome);
  ASSERT_TRUE(merged) << text_of(outcome);
  EXPECT_EQ(remote_head("develop"), merged->commit) << "the work branch reached its remote";
  EXPECT_FALSE(fs::exists(worktree)) << "the worktree was retired";
  // Git will not delete a branch that a worktree has checked out, so the worktree has to go before
  // its branch.
  EXPECT_EQ(repo.git({"branch", "--list", "mission-1"}), "") << "and its branch deleted";
  EXPECT_EQ(hub::read_mission_file(hub.hub_folder, 1)->status, "merged");
}

TEST_F(DefaultServices, ServicesSetByTheProgramReplaceTheDefaults) {
  // An empty set of services: the merge itself must still succeed, only without the push and the
  // retiring.
  set_merge_services(MergeServices{});
  std::string added;
  MergeOutcome outcome;
  // The outcome is assigned inside the lambda because logged_by returns the log text added
  // meanwhile, not the lambda's result.
  added = logged_by([&] { outcome = merge_one_mission(hub, 1, {}); });
  ASSERT_TRUE(std::holds_alternative<Merged>(outcome)) << text_of(outcome);
  EXPECT_TRUE(fs::exists(worktree));
  EXPECT_NE(added.find("mission 1 worktree " + worktree.string() + " kept: nothing retires worktrees here"),
            std::string::npos)
      << added;
  // The remote's develop still stands at the commit pushed in SetUp, while the local one has moved
  // on.
  EXPECT_NE(remote_head("develop"), std::get<Merged>(outcome).commit) << "nothing pushed";
}

TEST_F(DefaultServices, APublishingProjectPushesTheMissionBranchInsteadOfMerging) {
  // This file in the hub folder switches the project from merging locally to pushing the mission's
  // branch.
  write_file(hub.hub_folder / "finish", "push\n");
  std::string develop_before = repo.git({"rev-parse", "develop"}).substr(0, 40);
  MergeOutcome outcome = merge_one_mission(hub, 1, {});
  auto* merged = std::get_if<Merged>(&outcome);
  ASSERT_TRUE(merged) << text_of(outcome);
  // No merge commit is made in this mode, so the reported commit is the tip of the pushed mission
  // branch.
  EXPECT_EQ(remote_head("mission-1"), merged->commit) << "the mission's branch was pushed as it stood";
  EXPECT_EQ(repo.git({"rev-parse", "develop"}).substr(0, 40), develop_before) << "nothing merged locally";
  EXPECT_FALSE(fs::exists(worktree));
  hub::Mission kept = *hub::read_mission_file(hub.hub_folder, 1);
  // The status is "merged" even though nothing was merged locally; finishedAs tells the two cases
  // apart.
  EXPECT_EQ(kept.status, "merged");
  ASSERT_TRUE(kept.extra.find("finishedAs"));
  EXPECT_EQ(*kept.extra.find("finishedAs"), "push");
}

TEST_F(DefaultServices, APublishThatCannotPushKeepsTheMissionBlockedWithTheReason) {
  write_file(hub.hub_folder / "finish", "push\n");
  // Removed only after SetUp has used it, so the mission is otherwise ready and the push alone has
  // nowhere to go.
  repo.git({"remote", "remove", "origin"});
  MergeOutcome outcome = merge_one_mission(hub, 1, {});
  ASSERT_TRUE(std::holds_alternative<NotMerged>(outcome));
  hub::Mission kept = *hub::read_mission_file(hub.hub_folder, 1);
  // The mission stays open, and the reason it stores is the same text the caller received.
  EXPECT_EQ(kept.status, "running");
  ASSERT_TRUE(kept.blocked);
  EXPECT_EQ(*kept.blocked, text_of(outcome));
  EXPECT_TRUE(fs::exists(worktree)) << "a mission that did not leave keeps its worktree";
}

}  // namespace
}  // namespace bm::mission
