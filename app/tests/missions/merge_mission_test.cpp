#include <gtest/gtest.h>

#include "mission_fixture.h"

namespace bm::app::commands {
namespace {

// Mission 1 finished its work on its own branch in a worktree, waiting to merge into
// "develop".
class MergeMissionTest : public MissionCommandsTest {
 protected:
  void SetUp() override {
    MissionCommandsTest::SetUp();
    git::testing::git_ok(project.path(), {"branch", "develop"});
    git::testing::git_ok(project.path(), {"worktree", "add", "-q", "-b", "mission-1", worktree.string(), "develop"});
    write_text(worktree / "feature.txt", "feature\n");
    git::testing::git_ok(worktree, {"add", "-A"});
    git::testing::git_ok(worktree, {"commit", "-q", "-m", "feat: add the feature"});
    mission::Mission m;
    m.id = 1;
    m.title = "Add the feature";
    m.goal = "Add the feature";
    m.status = "running";
    m.directory = worktree.string();
    m.branch = "mission-1";
    m.base_branch = "develop";
    m.finished = true;
    mission::Criterion c;
    c.id = 1;
    c.text = "It builds";
    c.check = "true";
    m.criteria = {c};
    auto saved = mission::save_mission(hub, m);
    ASSERT_TRUE(saved) << saved.error();
  }
  fs::path worktree = project.path().parent_path() / (project.path().filename().string() + "-wt1");
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(worktree, ec);
    MissionCommandsTest::TearDown();
  }
};

TEST_F(MergeMissionTest, MergesTheMissionAndAnswersTheList) {
  auto answer = call("merge_mission", {{"project", key}, {"id", 1}});
  ASSERT_TRUE(answer) << answer.error();
  const Json* view = find_view(*answer, 1);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->at("status"), "merged");
  EXPECT_EQ(view->at("phase"), "merged");
  EXPECT_EQ(git::testing::git_ok(project.path(), {"show", "develop:feature.txt"}), "feature\n");
  EXPECT_EQ(changed_areas(), (std::vector<Json>{Json::array({"missions", "worktrees"})}));
}

TEST_F(MergeMissionTest, RefusalsAreTheEnginesSentenceAndSendNoChange) {
  auto answer = call("merge_mission", {{"project", key}, {"id", 9}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "There is no mission 9.");

  mission::Mission m = stored_mission(1);
  m.finished = false;
  ASSERT_TRUE(mission::save_mission(hub, m));
  answer = call("merge_mission", {{"project", key}, {"id", 1}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The mission has not finished with every check passed.");
  EXPECT_EQ(stored_mission(1).status, "running");

  answer = call("merge_mission", {{"project", key}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "invalid args `id` for command `merge_mission`: command merge_mission missing required key id");
  EXPECT_TRUE(changed_areas().empty());
}

}  // namespace
}  // namespace bm::app::commands

namespace bm::app::commands {
namespace {

TEST_F(MergeMissionTest, TheMergeLineMergesWhatItCanAndGoesOnPastARefusal) {
  // Mission 2 waits in a line whose base branch does not exist: it is refused.
  mission::Mission other = stored_mission(1);
  other.id = 2;
  other.base_branch = "nope";
  other.branch = "mission-2";
  git::testing::git_ok(project.path(), {"branch", "mission-2", "develop"});
  ASSERT_TRUE(mission::save_mission(hub, other));

  auto answer = call("merge_line", {{"project", key}});
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"merged", "conflict", "refused", "conflicts", "waiting"}));
  EXPECT_EQ(answer->at("merged"), Json::array({1}));
  EXPECT_EQ(answer->at("conflict"), nullptr);
  EXPECT_EQ(answer->at("refused"), "Git operation failed: There is no branch 'nope'.");
  EXPECT_EQ(answer->at("conflicts"), Json::array());
  EXPECT_EQ(stored_mission(1).status, "merged");
  EXPECT_NE(log_text().find("merge line: 2 did not merge (Git operation failed: There is no branch 'nope'.); the "
                            "missions behind it go on"),
            std::string::npos);
}

TEST_F(MergeMissionTest, AMissionWhoseBranchHoldsRefusedWorkWaits) {
  // The project publishes by push and has no remote, so mission 1's merge is refused
  // (and it leaves the line blocked); mission 2 built on mission 1.
  write_text(hub / "finish", "push");
  fs::path second = worktree.string() + "-2";
  git::testing::git_ok(project.path(), {"worktree", "add", "-q", "-b", "mission-2", second.string(), "mission-1"});
  mission::Mission m1 = stored_mission(1);
  m1.lined = 10;
  ASSERT_TRUE(mission::save_mission(hub, m1));
  mission::Mission m2 = m1;
  m2.id = 2;
  m2.branch = "mission-2";
  m2.directory = second.string();
  m2.lined = 20;
  ASSERT_TRUE(mission::save_mission(hub, m2));

  auto answer = call("merge_line", {{"project", key}});
  std::error_code ec;
  fs::remove_all(second, ec);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("merged"), Json::array());
  EXPECT_EQ(answer->at("refused"), "There is no remote to push to (git remote add origin <URL>).");
  EXPECT_EQ(answer->at("waiting"), Json::array({2}));
  EXPECT_NE(log_text().find("merge line: 2 waits: its branch holds the work of mission 1, which did not merge"),
            std::string::npos);
}

TEST_F(MergeMissionTest, AnEmptyMergeLineAnswersEmptyLists) {
  mission::Mission m = stored_mission(1);
  m.finished = false;
  ASSERT_TRUE(mission::save_mission(hub, m));
  auto answer = call("merge_line", {{"project", key}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"merged", Json::array()},
                           {"conflict", nullptr},
                           {"refused", nullptr},
                           {"conflicts", Json::array()},
                           {"waiting", Json::array()}}));
  EXPECT_FALSE(call("merge_line", {{"project", "../x"}}));
}

}  // namespace
}  // namespace bm::app::commands
