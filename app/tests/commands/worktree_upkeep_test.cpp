/*
 * Exercises catch_up_worktree and remove_project_worktree on a real repository with one linked
 * worktree on branch "side". The fixture creates that worktree, and a helper can bind an open
 * mission and its issue to it. The tests then put the folder, git's own record or the branches
 * into a given state, run the command and look at what remains on disk, in the hub, in the log and
 * in the announced hub changes.
 */
#include <gtest/gtest.h>

#include "desk_fixture.h"
#include "git/output.h"
#include "hub/hub_issue.h"
#include "hub/hub_paths.h"
#include "hub/issue_store.h"
#include "hub/mission_save.h"
#include "support/temp_dir.h"

namespace bm::app::commands {
namespace {

using git::testing::git_try;

class WorktreeUpkeepTest : public DeskRepoTest {
 protected:
  void SetUp() override {
    DeskRepoTest::SetUp();
    linked = place.path() / "linked";
    // The branch starts at the commit the repository is on now, so whatever a test commits to main
    // later is what "side" lacks.
    repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  }
  Json args(Json extra = Json::object()) {
    Json a = {{"project", key}, {"worktree", linked.string()}};
    // The extra keys are merged over the defaults, so a test can add a base or replace the project
    // or worktree.
    a.update(extra);
    return a;
  }
  // An open mission working in the linked worktree, with its issue.
  std::int64_t mission_with_issue(std::string_view issue_status) {
    auto issue = hub::create_issue(hub, "tidy", "body", "Me");
    EXPECT_TRUE(issue);
    hub::Mission m;
    // The id is fixed because the tests look for the file of mission 7 and for that number in the
    // log.
    m.id = 7;
    m.title = "tidy the cart";
    m.status = "running";
    m.directory = linked.string();
    EXPECT_TRUE(hub::save_mission(hub, m));
    hub::Issue stored = *issue;
    // The link runs both ways: the mission names the worktree folder, and the issue names the
    // mission. Removal has to follow the first to find the mission and clear the second.
    stored.mission = 7;
    stored.status = std::string(issue_status);
    EXPECT_TRUE(hub::write_issue(hub, stored));
    return issue->id;
  }

  bm::testing::TempDir place{"bm-linked"};
  fs::path linked;
};

TEST_F(WorktreeUpkeepTest, CatchUpMergesTheBaseIntoACleanWorktree) {
  repo.write("new_on_main.txt", "fresh\n");
  repo.commit_all("main moves on");
  std::string answer = ok("catch_up_worktree", args({{"base", "main"}}));
  EXPECT_EQ(answer, "Caught up with 'main'.");
  EXPECT_EQ(git::testing::read_file(linked / "new_on_main.txt"), "fresh\n");
  ASSERT_EQ(hub_changes().size(), 1u);
  EXPECT_EQ(hub_changes()[0].at("areas"), Json::array({"worktrees"}));
}

TEST_F(WorktreeUpkeepTest, CatchUpRefusesWithoutMergingAndAbortsAConflict) {
  EXPECT_EQ(refused("catch_up_worktree", args({{"base", "  "}})), "Base branch not found.");
  // An existing folder that does not belong to the repository gets the same answer as a missing
  // one.
  bm::testing::TempDir stranger("bm-stranger");
  EXPECT_EQ(refused("catch_up_worktree", {{"project", key}, {"worktree", stranger.path().string()}, {"base", "main"}}),
            "Worktree not found.");

  repo.write("README", "main's words\n");
  repo.commit_all("main edits the readme");
  // README is tracked, so this edit leaves the worktree dirty without a commit. The refusal must
  // come before any merge starts, hence no MERGE_HEAD and the edit still in place.
  git::testing::write_file(linked / "README", "side's words\n");
  EXPECT_EQ(refused("catch_up_worktree", args({{"base", "main"}})),
            "Cannot catch up while uncommitted changes are present.");
  EXPECT_FALSE(git_try(linked, {"rev-parse", "-q", "--verify", "MERGE_HEAD"}).first);
  EXPECT_EQ(git::testing::read_file(linked / "README"), "side's words\n");

  // Committing the edit makes the worktree clean, so the command now gets as far as merging. Both
  // branches have changed README since they parted, which makes the merge conflict.
  git::testing::git_ok(linked, {"commit", "-qam", "side edits the readme"});
  const std::string before = git::first_line(git::testing::git_ok(linked, {"rev-parse", "HEAD"}));
  EXPECT_EQ(refused("catch_up_worktree", args({{"base", "main"}})),
            "Automatic merge with 'main' was aborted due to conflicts.");
  EXPECT_FALSE(git_try(linked, {"rev-parse", "-q", "--verify", "MERGE_HEAD"}).first) << "no merge is left halfway";
  EXPECT_EQ(git::first_line(git::testing::git_ok(linked, {"rev-parse", "HEAD"})), before);
  // Empty porcelain output shows that the abort restored the index and the files, beyond leaving
  // HEAD where it was.
  EXPECT_EQ(git::testing::git_ok(linked, {"status", "--porcelain"}), "");
  EXPECT_TRUE(hub_changes().empty());
}

TEST_F(WorktreeUpkeepTest, RemovalTakesTheWorktreeAndItsOpenMissionKeepingTheIssue) {
  std::int64_t issue = mission_with_issue("doing");
  EXPECT_TRUE(ok("remove_project_worktree", args()).is_null());
  EXPECT_FALSE(fs::exists(linked));
  EXPECT_EQ(repo.git({"worktree", "list", "--porcelain"}).find(linked.string()), std::string::npos);
  EXPECT_FALSE(fs::exists(hub::mission_file(hub, 7)));
  auto stored = hub::read_hub_issue(hub, issue);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, "todo");
  EXPECT_FALSE(stored->mission.has_value());
  // Mission, issue and worktree changes are announced together in a single event.
  ASSERT_EQ(hub_changes().size(), 1u);
  EXPECT_EQ(hub_changes()[0].at("areas"), Json::array({"missions", "issues", "worktrees"}));
  EXPECT_NE(git::testing::log_text().find("unlinked open mission(s) 7"), std::string::npos);
}

TEST_F(WorktreeUpkeepTest, RemovalRefusesTheRepositorysOwnFolder) {
  EXPECT_EQ(refused("remove_project_worktree", {{"project", key}, {"worktree", repo.path().string()}}),
            "The repository's own folder cannot be deleted.");
  EXPECT_TRUE(fs::exists(repo / "README"));
  EXPECT_TRUE(hub_changes().empty());
}

TEST_F(WorktreeUpkeepTest, AWorktreeDeletedByHandIsPrunedAndAnUnknownPathIsNotFound) {
  // Only the folder goes here; git still has the worktree on record until the command clears it.
  fs::remove_all(linked);
  EXPECT_TRUE(ok("remove_project_worktree", args()).is_null());
  EXPECT_EQ(repo.git({"worktree", "list", "--porcelain"}).find(linked.string()), std::string::npos);
  EXPECT_NE(git::testing::log_text().find("removed worktree " + linked.string()), std::string::npos);

  // The first call removed the record and no mission is bound to the path, so a second call has
  // nothing left to act on.
  EXPECT_EQ(refused("remove_project_worktree", args()), "Worktree not found.");
}

TEST_F(WorktreeUpkeepTest, ALockedWorktreeWithReadOnlyFilesIsDeletedByTheFallback) {
  // Git does not remove a locked worktree on a plain request, which pushes the command towards its
  // fallback.
  repo.git({"worktree", "lock", linked.string()});
  fs::create_directories(linked / "cache");
  git::testing::write_file(linked / "cache" / "frozen.txt", "x\n");
  fs::permissions(linked / "cache" / "frozen.txt", fs::perms::owner_read);
  // Deleting a file needs write permission on its folder, so the fallback has to restore that
  // permission before it can empty "cache".
  fs::permissions(linked / "cache", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_TRUE(ok("remove_project_worktree", args()).is_null());
  EXPECT_FALSE(fs::exists(linked));
  EXPECT_EQ(repo.git({"worktree", "list", "--porcelain"}).find(linked.string()), std::string::npos);
  EXPECT_NE(git::testing::log_text().find("removed via readonly-safe fallback"), std::string::npos);
}

TEST_F(WorktreeUpkeepTest, AGoneWorktreeStillClearsTheMissionsBoundToIt) {
  std::int64_t issue = mission_with_issue("done");
  fs::remove_all(linked);
  // After the prune git no longer knows the path and the folder is gone too. The bound mission is
  // what makes this call succeed, where the same state without one is answered with "Worktree not
  // found."
  repo.git({"worktree", "prune"});
  EXPECT_TRUE(ok("remove_project_worktree", args()).is_null());
  EXPECT_FALSE(fs::exists(hub::mission_file(hub, 7)));
  EXPECT_EQ(hub::read_hub_issue(hub, issue)->status, "done");
}

}  // namespace
}  // namespace bm::app::commands
