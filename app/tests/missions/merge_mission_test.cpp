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
