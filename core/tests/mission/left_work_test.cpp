/*
 * Tests the work around merging a mission: finding or making a checkout of the base branch,
 * committing what was left in a worktree, and recording why a merge did not happen. Real branches,
 * worktrees and hooks are set up in a temporary repository. Results are checked in the returned
 * value, in the mission read back from the hub folder, and in the log. A failure says whether git
 * was just busy; one that was not ends up as the mission's blocked text, while a deferral is
 * stored under deferKind.
 */
#include <gtest/gtest.h>
#include <optional>

#include "../git/git_fixture.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/merging/base_checkout.h"
#include "mission/merging/left_work_commit.h"
#include "mission/merging/merge_deferral.h"
#include "mission_test_support.h"
#include "reliability/duration_text.h"
#include "support/env.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class LeftWorkTest : public testing::ProjectHubTest {
 protected:
  // Saves the mission and hands back the saved form. If saving fails, the test is marked as failed
  // and goes on with an empty mission, so there is no access to a missing value.
  hub::Mission stored(hub::Mission m) {
    auto saved = hub::save_mission(hub.hub_folder, std::move(m));
    EXPECT_TRUE(saved) << saved.error();
    return saved.value_or(hub::Mission{});
  }
  std::optional<hub::Mission> reread(std::int64_t id) { return hub::read_mission_file(hub.hub_folder, id); }
  // A linked worktree of the project on a new branch.
  fs::path add_worktree(const std::string& branch) {
    // The branch name becomes part of the folder name, so the callers pass names without a slash.
    fs::path folder = data.path() / ("wt-" + branch);
    repo.git({"worktree", "add", "-q", "-b", branch, folder.string()});
    return folder;
  }
};

TEST_F(LeftWorkTest, BaseCheckoutIsThePreferredFolderWhenItHasTheBranch) {
  auto found = base_checkout_for_merge(hub, repo.path(), "main");
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ(*found, repo.path());
}

TEST_F(LeftWorkTest, BaseCheckoutIsAListedWorktreeOnTheBranch) {
  fs::path other = add_worktree("release");
  auto found = base_checkout_for_merge(hub, repo.path(), "release");
  ASSERT_TRUE(found) << found.error().text;
  // Compares the folders themselves and not their spelling, since git may list a path with its
  // symlinks resolved.
  EXPECT_TRUE(fs::equivalent(*found, other));
}

TEST_F(LeftWorkTest, AMergeWorktreeIsMadeForABranchCheckedOutNowhere) {
  // The slash turns into a dash for the folder name. As feature-x is taken, the next name tried is
  // feature-x-2, while the branch keeps its real name.
  repo.git({"branch", "feature/x"});
  fs::create_directories(hub.worktree_folder / "feature-x");  // something of that name is there already
  auto made = base_checkout_for_merge(hub, repo.path(), "feature/x");
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(*made, hub.worktree_folder / "feature-x-2");
  EXPECT_EQ(git_ok(*made, {"symbolic-ref", "--short", "HEAD"}), "feature/x\n");
  EXPECT_NE(log_text().find("worktree " + made->string() + " made for merges into 'feature/x'"), std::string::npos);
  // Asked again, the new worktree is found in the list rather than made twice.
  auto again = base_checkout_for_merge(hub, repo.path(), "feature/x");
  ASSERT_TRUE(again);
  EXPECT_TRUE(fs::equivalent(*again, *made));
}

TEST_F(LeftWorkTest, ABranchThatExistsNowhereBlocksTheMission) {
  auto missing = base_checkout_for_merge(hub, repo.path(), "nope");
  ASSERT_FALSE(missing);
  // Not busy means that waiting will not help, so settle_git_failure below records a block on the
  // mission.
  EXPECT_FALSE(missing.error().is_busy());
  EXPECT_EQ(missing.error().text, "There is no branch 'nope'.");

  hub::Mission m = stored(plain_mission(9, "running"));
  NotMerged out = settle_git_failure(hub, m, missing.error());
  EXPECT_EQ(out.text, "Git operation failed: There is no branch 'nope'.");
  EXPECT_EQ(reread(9)->blocked, "Git operation failed: There is no branch 'nope'.");
}

TEST_F(LeftWorkTest, WorktreesInsideTheProjectAreExcludedOnce) {
  hub.worktree_folder = repo.path() / ".brindlemor-worktrees";
  fs::path exclude = repo.path() / ".git/info/exclude";
  // No line break at the end, on purpose: the new entry must start on a line of its own and not be
  // glued to "# mine".
  write_file(exclude, "# mine");
  exclude_merge_worktrees(hub);
  // The second call must find the entry already there and add nothing.
  exclude_merge_worktrees(hub);
  EXPECT_EQ(read_file(exclude), "# mine\n/.brindlemor-worktrees/\n");

  // Outside the project nothing is written.
  hub.worktree_folder = data.path() / "elsewhere";
  exclude_merge_worktrees(hub);
  EXPECT_EQ(read_file(exclude), "# mine\n/.brindlemor-worktrees/\n");
}

TEST_F(LeftWorkTest, LeftWorkIsCommittedWithTheMissionsMessage) {
  fs::path wt = add_worktree("mission-4");
  hub::Mission m = plain_mission(4, "running");
  m.title = "Add the export button";
  m.base_branch = "main";
  // A new file that was never added to git counts as left work too; the empty status below shows
  // that it was committed.
  write_file(wt / "export.txt", "export\n");
  ASSERT_TRUE(commit_remaining_work(hub, m, wt));
  EXPECT_EQ(git_ok(wt, {"status", "--porcelain"}), "");
  std::string body = git_ok(wt, {"log", "-1", "--format=%B"});
  EXPECT_NE(body.find("Co-Authored-By:"), std::string::npos) << body;
  EXPECT_NE(log_text().find("4 committed its remaining work as '"), std::string::npos);

  // With the co-author setting off in the hub's data folder, no trailer.
  write_file(hub_data_folder(hub.hub_folder) / "settings.json", R"({"commitCoAuthor":false})");
  // The first commit left the worktree clean, so a second one needs a new change.
  write_file(wt / "more.txt", "more\n");
  ASSERT_TRUE(commit_remaining_work(hub, m, wt));
  EXPECT_EQ(git_ok(wt, {"log", "-1", "--format=%B"}).find("Co-Authored-By:"), std::string::npos);
}

TEST_F(LeftWorkTest, CleanOrMissingWorktreesCommitNothing) {
  fs::path wt = add_worktree("mission-5");
  std::string head = git_ok(wt, {"rev-parse", "HEAD"});
  hub::Mission m = plain_mission(5, "running");
  // Having nothing to commit is a success, and so is a worktree that no longer exists. The
  // unchanged HEAD shows that no empty commit was made.
  EXPECT_TRUE(commit_remaining_work(hub, m, wt));
  EXPECT_TRUE(commit_remaining_work(hub, m, data.path() / "gone"));
  EXPECT_EQ(git_ok(wt, {"rev-parse", "HEAD"}), head);
}

TEST_F(LeftWorkTest, AHookRefusalIsAFailureThatSaysSo) {
  fs::path wt = add_worktree("mission-6");
  fs::path hooks = data.path() / "hooks";
  write_file(hooks / "pre-commit", "#!/bin/sh\necho 'tests must pass first'\nexit 1\n");
  // git skips a hook that is not executable, and the commit would then go through.
  fs::permissions(hooks / "pre-commit", fs::perms::owner_all);
  git_ok(wt, {"config", "core.hooksPath", hooks.string()});
  write_file(wt / "x.txt", "x\n");
  auto refused = commit_remaining_work(hub, plain_mission(6, "running"), wt);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().is_busy());
  // The hook's output is carried in the error without its last line break, so the agent or user
  // can see the reason.
  EXPECT_EQ(refused.error().text, "a commit hook refused it:\ntests must pass first");
  EXPECT_NE(log_text().find("6 commit of its remaining work refused by a hook: tests must pass first"),
            std::string::npos);
}

TEST_F(LeftWorkTest, DeferralKeepsItsKindAndAlwaysSaysGitIsBusy) {
  hub::Mission m = stored(plain_mission(7, "running"));
  // The reason goes into the record and the log, while the text returned is a general one that
  // does not show it.
  NotMerged out = defer_merge(hub, m, "regrade", "Worktree HEAD changed after grading; re-grading required.");
  EXPECT_EQ(out.text, "Git is busy. The merge will be retried automatically.");
  auto back = reread(7);
  ASSERT_TRUE(back);
  const Json* kind = back->extra.find("deferKind");
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->dump(), R"({"kind":"regrade","why":"Worktree HEAD changed after grading; re-grading required."})");
  EXPECT_NE(log_text().find("7 merge deferred until next round (regrade): Worktree HEAD changed"), std::string::npos);
  // Set after the English check, and put back when the test ends.
  bm::testing::ScopedEnv lang{"BRINDLEMOR_LANGUAGE", "ko"};
  EXPECT_EQ(defer_merge(hub, m, "lock", "x").text, "다른 Git 작업이 진행 중입니다. 잠시 후 자동으로 다시 병합합니다.");
}

TEST_F(LeftWorkTest, BlocksInARowAnnounceAGrowingDelay) {
  hub::Mission m = stored(plain_mission(8, "running"));
  // The delay doubles from 20 seconds: 20, 40, 80, 160. The fifth would be 320 but stops at 180,
  // shown as 3m00s. The log keeps growing, so the line break after the delay and the "in " before
  // it make sure that a whole delay is matched.
  for (const char* delay : {"20s", "40s", "1m20s", "2m40s", "3m00s"}) {
    NotMerged out = block_merge(hub, m, "held back");
    EXPECT_EQ(out.text, "held back");
    EXPECT_NE(log_text().find(std::string("8 not merged: held back; retried by itself in ") + delay + "\n"),
              std::string::npos)
        << delay;
  }
  auto back = reread(8);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->blocked, "held back");
  // The count is stored with the mission, one for each block in the loop.
  EXPECT_EQ(*back->extra.find("blockedTries"), 5);
  EXPECT_TRUE(back->extra.find("blockedAt")->is_number());
}

TEST_F(LeftWorkTest, AHookRefusalInTheBaseGoesToTheAgent) {
  hub::Mission m = stored(plain_mission(10, "running"));
  // A refusal of two lines shows where each part goes: blocked has a heading and both lines,
  // lastRefusal has the hook's text alone, and the log has just the first line.
  NotMerged out = note_hook_refusal(hub, m, "lint failed\nline 2");
  std::string blocked = "A commit hook in the base folder refused the work left there:\nlint failed\nline 2";
  EXPECT_EQ(out.text, blocked);
  auto back = reread(10);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->blocked, blocked);
  EXPECT_EQ(*back->extra.find("lastRefusal"), "lint failed\nline 2");
  // A hook refusal counts as a try as well, like the blocks in the test above.
  EXPECT_EQ(*back->extra.find("blockedTries"), 1);
  EXPECT_NE(log_text().find("10 not merged: a commit hook in the base folder refused the work left there; goes to "
                            "its agent: lint failed\n"),
            std::string::npos);
}

TEST_F(LeftWorkTest, BranchTipOfAMission) {
  hub::Mission m = plain_mission(11, "running");
  // An empty text covers two cases: no branch recorded, and a recorded branch that git does not
  // have. Once the branch is made at HEAD, its tip is the repository's head.
  EXPECT_EQ(mission_branch_tip(repo.path(), m), "");
  m.branch = "mission-11";
  EXPECT_EQ(mission_branch_tip(repo.path(), m), "");
  repo.git({"branch", "mission-11"});
  EXPECT_EQ(mission_branch_tip(repo.path(), m), repo.head());
}

TEST(ShortDuration, Forms) {
  // The values sit on both sides of the unit limits. The two largest units are shown and the
  // smaller is padded to two digits: 7500 is 2 hours and 300 seconds, so 2h05m. From an hour on,
  // seconds are no longer shown.
  struct {
    std::uint64_t seconds;
    const char* text;
  } cases[] = {{0, "0s"}, {40, "40s"}, {59, "59s"}, {60, "1m00s"}, {80, "1m20s"}, {3599, "59m59s"},
               {3600, "1h00m"}, {7500, "2h05m"}};
  for (const auto& c : cases) EXPECT_EQ(reliability::short_duration_text(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace bm::mission
