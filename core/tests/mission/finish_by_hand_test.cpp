/*
 * Checks what happens when the user declares a mission finished, and two smaller helpers of the
 * mission code: clearing run marks and keeping daily landing records. The finishing tests store a
 * mission in a temporary hub folder, call finish_mission_by_user, and then compare the returned
 * mission, the file on disk and the log. A refusal must leave the mission's file exactly as it
 * was, so those tests compare its raw text before and after. The helper tests need no hub; they
 * work on a mission in memory or on a plain data folder.
 */
#include "mission/abort/finish_by_hand.h"

#include <gtest/gtest.h>
#include <optional>

#include "../git/git_fixture.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/after_merge/landing_records.h"
#include "mission/launch/run_marks.h"
#include "mission_test_support.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

using namespace testing;

// The keys in a mission's extra that finishing by hand and clear_run_marks both have to remove.
// They are written out here and not taken from the code under test, so a key that is no longer
// cleared fails both tests that loop over the list.
const char* const kRunMarks[] = {"hungTries", "starts",       "startHead",   "watchdogDue",   "watchdogUnknown",
                                 "deferrals", "deferKind",    "skipMergedCheck", "undelivered", "forUser",
                                 "conflictSaid", "lastRefusal", "sentBackState", "gradeDrift"};

class FinishByHandTest : public ::testing::Test {
 protected:
  bm::testing::TempDir hub_dir{"finish-hub"};
  Hub hub;
  void SetUp() override { hub.hub_folder = hub_dir.path(); }

  // Uses EXPECT because a function that returns a value cannot use ASSERT. If saving fails, the
  // test is marked as failed and goes on with an empty mission.
  hub::Mission stored(hub::Mission m) {
    auto saved = hub::save_mission(hub.hub_folder, std::move(m));
    EXPECT_TRUE(saved) << saved.error();
    return saved.value_or(hub::Mission{});
  }
  std::string file(std::int64_t id) { return read_file(hub::mission_file_path(hub.hub_folder, id)); }
};

// The least a mission needs to be finished by hand: a directory and at least one criterion. The
// refusal test takes away one of them at a time.
hub::Mission started(std::int64_t id, std::string status) {
  hub::Mission m = plain_mission(id, std::move(status));
  m.directory = "/tmp/wt";
  m.branch = "mission-" + std::to_string(id);
  m.criteria.push_back(criterion(1, "It builds"));
  return m;
}

TEST_F(FinishByHandTest, APlanningMissionBecomesRunningFinishedAndLosesEveryEarlierMark) {
  hub::Mission m = started(3, "planning");
  m.graded = false;
  m.blocked = "Git operation failed: x";
  m.regrades = 2;
  m.conflict = true;
  m.grader = "agent";
  for (const char* key : kRunMarks) m.extra.set(key, 1);
  // These five keys are cleared by finishing too, but they are not among the fourteen run marks.
  for (const char* key : {"leftWork", "leftWorkAgedAt", "blockedAt", "blockedTries", "otherSentBack"})
    m.extra.set(key, 1);
  // An unrelated key, to show that the extra fields are cleared by name and not emptied as a
  // whole.
  m.extra.set("keepMe", "yes");
  stored(m);

  auto done = finish_mission_by_user(hub, 3);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->status, "running");
  EXPECT_EQ(done->finished, true);
  EXPECT_EQ(done->grader, "desktop");
  EXPECT_FALSE(done->graded || done->blocked || done->regrades || done->conflict || done->stuck);
  // Read again from disk, since the returned mission alone would not show that the change was
  // saved.
  auto back = hub::read_mission_file(hub.hub_folder, 3);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->finished, true);
  for (const char* key : kRunMarks) EXPECT_FALSE(back->extra.contains(key)) << key;
  for (const char* key : {"leftWork", "leftWorkAgedAt", "blockedAt", "blockedTries", "otherSentBack"})
    EXPECT_FALSE(back->extra.contains(key)) << key;
  EXPECT_TRUE(back->extra.contains("keepMe"));
  // The newline right after "graded" matters: a mission that was not stuck gets no note in
  // brackets about closed alerts.
  EXPECT_NE(log_text().find("3 finished by the user: waits to be graded\n"), std::string::npos);
}

// Mission 5 has no directory, mission 6 has no criteria and 99 has no file at all. All three get
// the same sentence, and the two files that exist stay unchanged.
TEST_F(FinishByHandTest, RefusesMissingUnstartedOrCriterionlessMissionsWithOneSentence) {
  hub::Mission no_dir = started(5, "running");
  no_dir.directory.reset();
  stored(no_dir);
  hub::Mission no_criteria = started(6, "running");
  no_criteria.criteria.clear();
  stored(no_criteria);
  for (std::int64_t id : {5, 6, 99}) {
    std::string before = id == 99 ? "" : file(id);
    auto refused = finish_mission_by_user(hub, id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error(), "Start the mission and set its criteria first.");
    if (id != 99) {
      EXPECT_EQ(file(id), before);
    }
  }
  // The language is looked up at the time of the call, so the same refusal now comes in Korean.
  bm::testing::ScopedEnv lang{"BRINDLEMOR_LANGUAGE", "ko"};
  EXPECT_EQ(finish_mission_by_user(hub, 5).error(), "먼저 작업을 시작하고 완료 기준을 정해 주세요.");
}

// The mission has its directory and criterion, so the pause is the only thing that stops it. The
// unchanged file shows that neither blocked nor deferKind was cleared before the refusal.
TEST_F(FinishByHandTest, APausedMissionKeepsEveryMark) {
  hub::Mission m = started(7, "running");
  m.paused = true;
  m.blocked = "held";
  m.extra.set("deferKind", Json{{"kind", "lock"}, {"why", "x"}});
  stored(m);
  std::string before = file(7);
  auto refused = finish_mission_by_user(hub, 7);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This mission is paused. Resume it first.");
  EXPECT_EQ(file(7), before);
  EXPECT_NE(log_text().find("7 not finished: mission is paused"), std::string::npos);
}

TEST_F(FinishByHandTest, AStuckMissionHasTheAlertsOfItsKindClosed) {
  hub::Mission m = started(8, "running");
  m.stuck = true;
  m.extra.set("stuckKind", "undelivered");
  m.extra.set("stuckReason", "nobody read it");
  m.extra.set("stuckAt", 1.0);
  stored(m);
  auto alerts = hub.hub_folder / "alerts";
  // An alert's file name ends in its kind and the mission's number, and both must match in full.
  // The name with 18 also ends in 8 but belongs to another mission, and the hung alert is of
  // another kind, so two of the four are closed.
  write_file(alerts / "a1-undelivered-8.json", "{}");
  write_file(alerts / "a2-undelivered-8.json", "{}");
  write_file(alerts / "a3-undelivered-18.json", "{}");
  write_file(alerts / "a4-hung-8.json", "{}");

  auto done = finish_mission_by_user(hub, 8);
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(done->stuck);
  EXPECT_FALSE(done->extra.contains("stuckKind") || done->extra.contains("stuckReason") ||
               done->extra.contains("stuckAt"));
  EXPECT_FALSE(std::filesystem::exists(alerts / "a1-undelivered-8.json"));
  EXPECT_FALSE(std::filesystem::exists(alerts / "a2-undelivered-8.json"));
  EXPECT_TRUE(std::filesystem::exists(alerts / "a3-undelivered-18.json"));
  EXPECT_TRUE(std::filesystem::exists(alerts / "a4-hung-8.json"));
  EXPECT_NE(log_text().find("8 finished by the user: waits to be graded (stuck mark 'undelivered' cleared, 2 alert(s) "
                            "closed)"),
            std::string::npos);
  EXPECT_NE(log_text().find("8 2 alert(s) (undelivered) closed by themselves"), std::string::npos);
}

TEST(RunMarks, ClearsTheFourteenMarksOnlyAndSaysWhetherAnyWasThere) {
  hub::Mission none = plain_mission(1);
  none.extra.set("progress", "half");
  hub::Mission copy = none;
  EXPECT_FALSE(clear_run_marks(copy));
  EXPECT_EQ(copy, none);

  for (const char* key : kRunMarks) {
    hub::Mission one = plain_mission(1);
    one.extra.set("progress", "half");
    // An empty object as the value shows that the key's presence counts, not what it holds.
    // Afterwards only progress is left, hence the size of 1.
    one.extra.set(key, Json::object());
    EXPECT_TRUE(clear_run_marks(one)) << key;
    EXPECT_EQ(one.extra.size(), 1u) << key;
  }
}

TEST(LandingRecords, MomentumAndCelebrationsCountPerDay) {
  bm::testing::TempDir data("landing-data");
  // The lead time is 1600 - 1000 = 600 seconds. The second landing has no start time and was not
  // merged, so it raises landed to 2 and leaves merged at 1 and the seconds at 600.
  record_momentum(data.path(), 1000.0, true, "2026-12-20", 1600.0);
  record_momentum(data.path(), std::nullopt, false, "2026-12-20", 1700.0);
  Json momentum = Json::parse(read_file(data / "momentum.json"));
  EXPECT_EQ(momentum["days"]["2026-12-20"],
            (Json{{"landed", 2}, {"merged", 1}, {"leadSeconds", 600}}));

  record_celebration(data.path(), 4, std::string("ABC-2"), "Login", "2026-12-20");
  // The same mission recorded twice on one day stays one entry, so the day ends with two: mission
  // 4 and mission 5, whose missing ticket is stored as null.
  record_celebration(data.path(), 4, std::string("ABC-2"), "Login", "2026-12-20");
  record_celebration(data.path(), 5, std::nullopt, "Logout", "2026-12-20");
  Json days = Json::parse(read_file(data / "celebrations.json"))["days"];
  ASSERT_EQ(days["2026-12-20"].size(), 2u);
  EXPECT_EQ(days["2026-12-20"][0]["ticket"], "ABC-2");
  EXPECT_TRUE(days["2026-12-20"][1]["ticket"].is_null());
  EXPECT_EQ(local_date_today().size(), 10u);
}

}  // namespace
}  // namespace bm::mission
