/*
 * Stores the list of criteria for a mission and reads the mission file back to see what was kept.
 * Recording trims words and commands, numbers the criteria from 1, may append the repository's own
 * merge check, and moves a planned mission into work. Bad input or a merged mission is refused
 * without touching the file. Every test starts from mission 1, saved as planning.
 */
#include "mission/checks/record_criteria.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "../git/git_fixture.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission_test_support.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using git::testing::log_text;

class RecordCriteriaTest : public testing::ProjectHubTest {
 public:
  void SetUp() override {
    ProjectHubTest::SetUp();
    ASSERT_TRUE(hub::save_mission(hub.hub_folder, testing::plain_mission(1, "planning")));
  }
  // Reads the file anew on every call, so a test sees what was saved and not the mission that
  // record() returned.
  hub::Mission stored() { return *hub::read_mission_file(hub.hub_folder, 1); }
  std::string file_text() { return git::testing::read_file(hub::mission_file_path(hub.hub_folder, 1)); }
  std::expected<hub::Mission, std::string> record(const std::vector<NewCriterion>& criteria) {
    return record_mission_criteria(hub.hub_folder, 1, criteria);
  }
};

TEST_F(RecordCriteriaTest, RecordingCriteriaMovesAPlannedMissionIntoWork) {
  auto before = log_text();
  // Spaces around words and commands are cut, and a command of nothing but spaces becomes no check
  // at all.
  auto saved = record({{"  The page loads  ", std::string("  test -f index.html ")}, {"It looks right", "   "}});
  ASSERT_TRUE(saved) << saved.error();
  auto m = stored();
  EXPECT_EQ(m.status, "running");
  ASSERT_EQ(m.criteria.size(), 2u);
  EXPECT_EQ(m.criteria[0].id, 1);
  EXPECT_EQ(m.criteria[0].text, "The page loads");
  EXPECT_EQ(m.criteria[0].check, "test -f index.html");
  EXPECT_EQ(m.criteria[1].id, 2);
  EXPECT_EQ(m.criteria[1].check, std::nullopt);
  for (const auto& c : m.criteria) {
    EXPECT_EQ(c.passed, std::nullopt);
    EXPECT_EQ(c.output, std::nullopt);
    EXPECT_EQ(c.seconds, std::nullopt);
  }
  // The first number is the mission's id and the one in brackets the count of criteria. Cutting
  // off the earlier log text keeps older lines from matching.
  EXPECT_NE(log_text().substr(before.size()).find("1 criteria recorded (2)"), std::string::npos);
}

TEST_F(RecordCriteriaTest, AnEmptyListLeavesAPlannedMissionPlanned) {
  ASSERT_TRUE(record({}));
  auto m = stored();
  EXPECT_TRUE(m.criteria.empty());
  EXPECT_EQ(m.status, "planning");
}

TEST_F(RecordCriteriaTest, ARememberedPlannedStatusIsMovedIntoWorkToo) {
  auto m = stored();
  m.status = "waiting";
  // The planned status lives only in the remembered field here. If recording changed just the
  // visible status, the mission would come back from its wait as still planned.
  m.status_before_wait = "planning";
  // Written as is: a save would bring the waiting status in step with its ticket at once.
  git::testing::write_file(hub::mission_file_path(hub.hub_folder, 1), hub::encode_mission(m));
  ASSERT_TRUE(record({{"Done", std::string("true")}}));
  // Its ticket does not wait, so the save brings back the remembered status.
  EXPECT_EQ(stored().status, "running");
}

TEST_F(RecordCriteriaTest, ASameCommandKeepsItsLastRunTimeUnderNewWords) {
  ASSERT_TRUE(record({{"old words", std::string("make test")}, {"other", std::string("make lint")}}));
  auto m = stored();
  m.criteria[0].seconds = 42.5;
  m.criteria[0].passed = true;
  m.criteria[1].seconds = 7;
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, std::move(m)));
  // Criteria are matched by trimmed command and not by words or position: " make test " finds the
  // old "make test", while "make docs" inherits nothing from "make lint" in the same place.
  ASSERT_TRUE(record({{"new words", std::string(" make test ")}, {"third", std::string("make docs")}}));
  m = stored();
  EXPECT_EQ(m.criteria[0].text, "new words");
  EXPECT_EQ(m.criteria[0].seconds, 42.5);
  // The run time carries over as a hint of how long the command takes, but the result does not: a
  // newly recorded criterion has not been checked yet.
  EXPECT_EQ(m.criteria[0].passed, std::nullopt);
  EXPECT_EQ(m.criteria[1].seconds, std::nullopt);
}

TEST_F(RecordCriteriaTest, TheRepositorysMergeCheckAndWeakChecksAreNoted) {
  bm::testing::TempDir tree{"criteria-tree"};
  // A script at this path in the mission's directory is added as a last criterion, so one recorded
  // criterion becomes two, in the file and in the logged count.
  git::testing::write_file(tree / ".brindlemor/merge-check.sh", "exit 0\n");
  auto m = stored();
  m.directory = tree.path().string();
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, std::move(m)));
  auto before = log_text();
  ASSERT_TRUE(record({{"It says so", std::string("make | grep 'all good now'")}}));
  m = stored();
  ASSERT_EQ(m.criteria.size(), 2u);
  EXPECT_EQ(m.criteria[1].check, "sh .brindlemor/merge-check.sh");
  EXPECT_EQ(m.criteria[1].id, 2);
  const Json* trust = m.criteria[0].extra.find("trust");
  ASSERT_TRUE(trust);
  // Searching a command's output for a phrase is accepted but marked as weak under `trust`, so
  // recording does not fail on it.
  EXPECT_TRUE(trust->contains("weak"));
  EXPECT_NE(log_text().substr(before.size()).find("1 criteria recorded (2)"), std::string::npos);
}

TEST_F(RecordCriteriaTest, BadInputIsRefusedAndTheOldCriteriaStay) {
  ASSERT_TRUE(record({{"Kept", std::string("true")}}));
  struct Case {
    const char* name;
    std::vector<NewCriterion> criteria;
    std::string error;
  } cases[] = {
      {"words missing", {{"Fine", std::nullopt}, {"   ", std::string("true")}}, "A criterion needs words."},
      {"check that can never pass",
       {{"Fine", std::string("true")}, {"Tool", std::string("no-such-tool-bm --check")}},
       "Criterion #2: `no-such-tool-bm` is not installed or not on the PATH, so this check can never pass"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = file_text();
    auto saved = record(c.criteria);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
    // The whole list is checked before anything is written: one bad entry among good ones leaves
    // the file byte for byte as it was. "Criterion #2" in the message counts from 1.
    EXPECT_EQ(file_text(), before);
  }
  auto m = stored();
  m.status = "merged";
  ASSERT_TRUE(hub::save_mission(hub.hub_folder, std::move(m)));
  auto before = file_text();
  EXPECT_EQ(record({{"x", std::nullopt}}).error(), "Mission 1 is merged.");
  EXPECT_EQ(file_text(), before);
  // The missing mission is reported even for an empty list.
  EXPECT_EQ(record_mission_criteria(hub.hub_folder, 9, {}).error(), "There is no mission 9.");
}

}  // namespace
}  // namespace bm::mission
