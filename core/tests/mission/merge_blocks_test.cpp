// Blocked merges, their retry delay, merge titles and the commit of left work.
#include "mission/merge_blocks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../git/git_fixture.h"
#include "hub/mission_files.h"
#include "mission/mission_save.h"
#include "mission_test_support.h"
#include "publish_test_support.h"

namespace bm::mission::blocks {
namespace {

namespace fs = std::filesystem;
using bm::git::testing::write_file;
using testing::logged_by;

TEST(BlockedDelay, GrowsToThreeMinutes) {
  std::vector<std::string> seen;
  // The delay doubles from 20 seconds with each try: 20, 40, 80, 160. The fifth would be 320
  // seconds and is cut to 180, shown as 3m00s. Zero tries wait as long as one.
  for (int tries = 0; tries <= 6; ++tries) seen.push_back(blocked_retry_delay_text(tries));
  EXPECT_EQ(seen, (std::vector<std::string>{"20s", "20s", "40s", "1m20s", "2m40s", "3m00s", "3m00s"}));
}

// Korean text, missing text and merge subjects are passed over. From the text that is taken, a
// leading ticket and a type such as fix: are cut off, so "[ABC-3] fix: keep the form" gives "keep
// the form"; the ticket shown comes only from the first argument. With no usable text a fixed
// phrase stands in.
TEST(MergeTitle, TakesTheFirstLatinTextThatIsNoMerge) {
  struct Case {
    std::optional<std::string> ticket;
    std::vector<std::optional<std::string>> texts;
    std::string title;
  } cases[] = {
      {"ABC-12", {"로그인 수정", "Title"}, "[ABC-12] Merge mission 7: Title"},
      {std::nullopt, {std::nullopt, "Merge branch 'x'", "[ABC-3] fix: keep the form"}, "Merge mission 7: keep the form"},
      {std::nullopt, {"수정"}, "Merge mission 7: the mission's work"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_title(c.ticket, 7, c.texts), c.title);
}

class LeftWork : public testing::ProjectHubTest {};

TEST_F(LeftWork, SubjectsFollowTheCommitTextAndTitleNewestFirstWithoutMerges) {
  repo.git({"checkout", "-q", "-b", "mission-6"});
  repo.write("a.txt", "a\n");
  repo.commit_all("[X-6] feat: first step");
  repo.write("b.txt", "b\n");
  repo.commit_all("[X-6] fix: second step");
  Mission mission = testing::plain_mission(6, "running");
  // Without a base branch there is no range of commits to list, so only the commit text and the
  // title come back.
  EXPECT_EQ(recent_commit_subjects(mission, repo.path(), "HEAD"),
            (std::vector<std::optional<std::string>>{std::nullopt, "Title"})) << "no base branch, no log";
  mission.base_branch = "main";
  // An empty commit text keeps its place at the front of the list; it is not dropped.
  mission.commit = "";
  EXPECT_EQ(recent_commit_subjects(mission, repo.path(), "HEAD"),
            (std::vector<std::optional<std::string>>{"", "Title", "[X-6] fix: second step", "[X-6] feat: first step"}));
}

TEST_F(LeftWork, IsCommittedUnderTheMissionsFormAndAHookRefusalIsNamed) {
  Mission mission = testing::plain_mission(3, "running");
  mission.title = "Add the export button";
  ASSERT_TRUE(save_mission(hub.hub_folder, mission));
  repo.write("left.txt", "x\n");
  std::string added = logged_by([&] { ASSERT_TRUE(commit_remaining_work(hub, mission, repo.path())); });
  EXPECT_NE(added.find("3 committed its remaining work as '"), std::string::npos) << added;
  // Empty porcelain output means that the new, untracked file was committed as well.
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
  EXPECT_TRUE(commit_remaining_work(hub, mission, repo.path())) << "a clean worktree is left alone";
  EXPECT_TRUE(commit_remaining_work(hub, mission, repo.path() / "gone")) << "a missing worktree too";

  fs::path hook = repo.path() / ".git/hooks/pre-commit";
  // Git runs a hook only if it is executable, hence the chmod after the write. What the hook
  // prints to stderr must reach the error text.
  write_file(hook, "#!/bin/sh\necho 'no direct commits here' >&2\nexit 1\n");
  ::chmod(hook.c_str(), 0755);
  repo.write("more.txt", "y\n");
  auto refused = commit_remaining_work(hub, mission, repo.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, GitFailure::Kind::failed);
  EXPECT_EQ(refused.error().text, "a commit hook refused it:\nno direct commits here");
}

TEST_F(LeftWork, ABlockCountsItsTriesAndIsKeptOnTheMission) {
  Mission mission = testing::plain_mission(4, "running");
  ASSERT_TRUE(save_mission(hub.hub_folder, mission));
  std::string added = logged_by([&] {
    // The reason is returned unchanged while the try is counted and saved. Both calls use the same
    // mission object, so the second sees the first one's count and the delay moves from 20s to
    // 40s.
    EXPECT_EQ(bump_blocked_tries(hub, mission, "Nope."), "Nope.");
    EXPECT_EQ(bump_blocked_tries(hub, mission, "Nope again."), "Nope again.");
  });
  EXPECT_NE(added.find("4 not merged: Nope.; retried by itself in 20s"), std::string::npos) << added;
  EXPECT_NE(added.find("4 not merged: Nope again.; retried by itself in 40s"), std::string::npos) << added;
  auto kept = hub::read_mission_file(hub.hub_folder, 4);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->blocked, "Nope again.");
  EXPECT_EQ(*kept->extra.find("blockedTries"), 2);

  // The person gets a plain sentence, while the raw cause is kept in deferKind.
  EXPECT_EQ(note_git_busy(hub, mission, "git", "index.lock exists"),
            "Git is busy. The merge will be retried automatically.");
  kept = hub::read_mission_file(hub.hub_folder, 4);
  EXPECT_EQ(*kept->extra.find("deferKind"), (Json{{"kind", "git"}, {"why", "index.lock exists"}}));
}

}  // namespace
}  // namespace bm::mission::blocks
