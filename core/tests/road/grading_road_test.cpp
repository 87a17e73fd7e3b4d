// The road of finished missions through one grading round on a real repository: the
// passing one merges into the work branch, the failing one goes back to its agent with
// its reason, and the one that clashes with the work branch never lands half-merged.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "../git/git_fixture.h"
#include "../merge/mission_worktree_fixture.h"
#include "../mission/mission_test_support.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "merge/grading_round.h"
#include "mission/adversary/adversary_pass.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::merge {
namespace {

namespace fs = std::filesystem;
using bm::git::testing::git_try;
using testing::DevelopMissionsTest;

// The three-line start text gives the branches a shared middle line to disagree on. It is set in
// the constructor because that runs before SetUp.
class GradingRoad : public DevelopMissionsTest {
 protected:
  GradingRoad() {
    start_file = "shared.txt";
    start_text = "one\ntwo\nthree\n";
  }
  // The threads are joined here because TearDown runs while the fixture's members still exist.
  void TearDown() override { mission::join_adversary_threads(); }

  // The id also serves as the lined value, so a higher id gets a higher one; the round is later
  // expected to take 1, 2, 3 in that order.
  void finished_mission(std::int64_t id, const std::string& file, const std::string& text, const std::string& check) {
    add_mission(id,
                {.file = file,
                 .text = text,
                 .message = fmt::format("work of mission {}", id),
                 .check = check,
                 .criterion = "its check passes",
                 .lined = static_cast<double>(id)},
                [&](hub::Mission& m) { m.title = fmt::format("Mission {}", id); });
  }
  // Reads the file as committed on develop, whatever branch is checked out. A path that git can't
  // show becomes "<missing>", which stays distinct from an empty file.
  std::string on_develop(const std::string& name) {
    auto out = git_try(repo.path(), {"show", fmt::format("develop:{}", name)});
    return out.first ? out.second : std::string("<missing>");
  }
  // The mission file must exist, since the result is dereferenced unchecked.
  hub::Mission stored(std::int64_t id) { return *hub::read_mission_file(hub.hub_folder, id); }
};

TEST_F(GradingRoad, OneRoundMergesThePassingMissionAndSendsTheOthersBack) {
  finished_mission(1, "feature.txt", "ready\n", "grep -q ready feature.txt");
  // The file says "half", so grep fails, the echo supplies the reason and exit 1 fails the check.
  // That reason is looked for in the stored criterion below.
  finished_mission(2, "broken.txt", "half\n", "grep -q ready broken.txt || { echo broken.txt is not ready; exit 1; }");
  finished_mission(3, "shared.txt", "one\nmission three\nthree\n", "grep -q 'mission three' shared.txt");
  // The work branch moves onto the third mission's line before the round.
  repo.git({"checkout", "-q", "develop"});
  // Both sides now change line two of the common start: develop to "base two", mission 3 to
  // "mission three". Its own check would pass in its worktree, so the conflict is what sends it
  // back.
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
  // Git keeps MERGE_HEAD while a merge is in progress, so its absence shows that the clash left no
  // open merge in the third worktree.
  EXPECT_FALSE(git_try(trees / "m3", {"rev-parse", "-q", "--verify", "MERGE_HEAD"}).first);
  // The lock file and the slot's sender belong to a running round; both must be gone once it
  // returns.
  EXPECT_FALSE(fs::exists(hub.hub_folder / ".merge-grading-active.lock"));
  EXPECT_FALSE(slot.sender);
}

}  // namespace
}  // namespace bm::merge
