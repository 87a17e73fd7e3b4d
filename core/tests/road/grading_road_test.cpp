// The road of finished missions through one grading round on a real repository: the
// passing one merges into the work branch, the failing one goes back to its agent with
// its reason, and the one that clashes with the work branch never lands half-merged.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../git/git_fixture.h"
#include "../mission/mission_test_support.h"
#include "hub/mission_files.h"
#include "merge/grading_round.h"
#include "mission/adversary/adversary_pass.h"
#include "hub/mission_save.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::merge {
namespace {

namespace fs = std::filesystem;
using bm::git::testing::git_ok;
using bm::git::testing::git_try;
using bm::git::testing::write_file;

class GradingRoad : public mission::testing::ProjectHubTest {
 protected:
  bm::testing::ScopedEnv patience{"BRINDLEMOR_MERGE_PATIENCE_MS", "50"};
  bm::testing::ScopedEnv grading{"BRINDLEMOR_APPROVAL", "all"};  // the user graded missions
  bm::testing::TempDir trees{"road-trees"};

  void SetUp() override {
    ProjectHubTest::SetUp();
    repo.write("shared.txt", "one\ntwo\nthree\n");
    repo.commit_all("start");
    repo.git({"branch", "develop"});
  }
  void TearDown() override { mission::join_adversary_threads(); }

  void finished_mission(std::int64_t id, const std::string& file, const std::string& text, const std::string& check) {
    auto worktree = trees / fmt::format("m{}", id);
    auto branch = fmt::format("mission-{}", id);
    repo.git({"worktree", "add", "-q", "-b", branch, worktree.string(), "develop"});
    write_file(worktree / file, text);
    git_ok(worktree, {"add", "-A"});
    git_ok(worktree, {"commit", "-qm", fmt::format("work of mission {}", id)});
    auto m = mission::testing::plain_mission(id, "running");
    m.title = fmt::format("Mission {}", id);
    m.directory = worktree.string();
    m.branch = branch;
    m.base_branch = "develop";
    m.finished = true;
    m.lined = static_cast<double>(id);
    hub::Criterion c;
    c.id = 1;
    c.text = "its check passes";
    c.check = check;
    m.criteria.push_back(c);
    ASSERT_TRUE(hub::save_mission(hub.hub_folder, std::move(m)));
  }
  std::string on_develop(const std::string& name) {
    auto out = git_try(repo.path(), {"show", fmt::format("develop:{}", name)});
    return out.first ? out.second : std::string("<missing>");
  }
  hub::Mission stored(std::int64_t id) { return *hub::read_mission_file(hub.hub_folder, id); }
};

TEST_F(GradingRoad, OneRoundMergesThePassingMissionAndSendsTheOthersBack) {
  finished_mission(1, "feature.txt", "ready\n", "grep -q ready feature.txt");
  finished_mission(2, "broken.txt", "half\n", "grep -q ready broken.txt || { echo broken.txt is not ready; exit 1; }");
  finished_mission(3, "shared.txt", "one\nmission three\nthree\n", "grep -q 'mission three' shared.txt");
  // The work branch moves onto the third mission's line before the round.
  repo.git({"checkout", "-q", "develop"});
  repo.write("shared.txt", "one\nbase two\nthree\n");
  repo.commit_all("develop moved");
  repo.git({"checkout", "-q", "main"});

  WakeSlot slot;
  auto result = grade_project_round(hub.hub_folder, &slot, std::nullopt);
  ASSERT_EQ(result.taken, (std::vector<std::int64_t>{1, 2, 3}));
  ASSERT_EQ(result.outcomes.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<Merged>(result.outcomes[0].second)) << result.outcomes[0].second.index();
  EXPECT_TRUE(std::holds_alternative<SentBack>(result.outcomes[1].second)) << result.outcomes[1].second.index();
  EXPECT_TRUE(std::holds_alternative<SentBack>(result.outcomes[2].second)) << result.outcomes[2].second.index();

  EXPECT_EQ(on_develop("feature.txt"), "ready\n");
  EXPECT_EQ(on_develop("broken.txt"), "<missing>");
  EXPECT_EQ(on_develop("shared.txt"), "one\nbase two\nthree\n");
  EXPECT_EQ(stored(1).status, "merged");
  auto failed = stored(2);
  EXPECT_NE(failed.finished, true);
  EXPECT_EQ(failed.criteria[0].passed, false);
  EXPECT_NE(failed.criteria[0].output.value_or("").find("broken.txt is not ready"), std::string::npos);
  EXPECT_NE(stored(3).finished, true);
  EXPECT_FALSE(git_try(trees / "m3", {"rev-parse", "-q", "--verify", "MERGE_HEAD"}).first);
  EXPECT_FALSE(fs::exists(hub.hub_folder / ".merge-grading-active.lock"));
  EXPECT_FALSE(slot.sender);
}

}  // namespace
}  // namespace bm::merge
