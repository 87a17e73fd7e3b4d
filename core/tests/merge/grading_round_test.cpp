/*
 * Runs whole grading rounds with real shell commands as checks and looks at what reached develop.
 * grade_line_round takes finished missions, grades them in a bounded number of slots, merges those
 * that pass and returns the ids taken, their outcomes and a snapshot of their progress. A wake
 * slot lets another thread announce a newly finished mission while the round runs. The last test
 * covers round_needs_followup, which uses such a snapshot to decide whether another round is due.
 */
#include "merge/grading_round.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/merging/merge_lock.h"
#include "mission_worktree_fixture.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/json.h"

namespace bm::merge {
namespace {

using namespace testing;

// Grading rounds over missions into "develop", with a folder for the checks' marks.
class RoundTest : public DevelopMissionsTest {
 public:
  bm::testing::TempDir marks{"round-marks"};
  GradingLineContext context;

  void SetUp() override {
    DevelopMissionsTest::SetUp();
    context.hub = hub;
  }
  // The drain flag outlives a test object, so it is cleared after each test. Left set, it would
  // make later rounds in this process skip their work.
  void TearDown() override { draining_for_update() = 0; }

  // A check that notes its start and end in a shared journal and copies the activity file.
  std::string journaled_check(std::int64_t id) {
    auto journal = (marks / "journal").string();
    auto activity = (hub.hub_folder / ".merge-grading-active.lock").string();
    // The sleep keeps checks open long enough to overlap. The final test command decides the exit
    // status, so a check passes only if the mission's own file is there.
    return fmt::format(
        "echo start >> '{0}'; cp '{1}' '{2}/activity-{3}.json'; sleep 0.4; echo end >> '{0}'; "
        "test -f f{3}.txt",
        journal, activity, marks.path().string(), id);
  }
  std::string base_file(std::string_view name) {
    // Asks git for the committed file at the tip of develop, so a file lying in some folder does
    // not count as merged.
    auto out = git_try(repo.path(), {"show", fmt::format("develop:{}", name)});
    return out.first ? out.second : std::string("<missing>");
  }
  int most_at_once() {
    std::ifstream in(marks / "journal");
    // Each start adds one and each end takes one away. For example, start, start, end, start, end,
    // end gives 1, 2, 1, 2, 1, 0, so the peak is 2.
    int now = 0, most = 0;
    for (std::string line; std::getline(in, line);) {
      now += line == "start" ? 1 : -1;
      most = std::max(most, now);
    }
    return most;
  }
  RoundResult round(WordDelivery deliver = {}) {
    return grade_line_round(context, {}, {}, deliver, std::nullopt, nullptr);
  }
};

TEST_F(RoundTest, MissionsAreGradedAndMergedWithNoMoreThreadsThanSlots) {
  for (std::int64_t id = 1; id <= 3; ++id) add_mission(id, journaled_check(id));
  // Three missions for two slots, so one has to wait until a slot is free.
  context.slot_wish = 2;
  auto before = git::testing::log_text();
  auto result = round();
  auto log = log_since(before);
  ASSERT_EQ(result.outcomes.size(), 3u) << log;
  EXPECT_EQ(result.taken, (std::vector<std::int64_t>{1, 2, 3}));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(result.outcomes[i].first, static_cast<std::int64_t>(i + 1));
    EXPECT_TRUE(std::holds_alternative<Merged>(result.outcomes[i].second)) << result.outcomes[i].second.index() << log;
    EXPECT_EQ(base_file(fmt::format("f{}.txt", i + 1)), "done\n");
  }
  // Equality checks both sides: never more than two checks together, and two that really did
  // overlap.
  EXPECT_EQ(most_at_once(), 2);
  EXPECT_NE(log.find("grading 3 finished mission(s), up to 2 at once"), std::string::npos) << log;
  EXPECT_NE(log.find("2 took a free grading slot (2/2 busy) "), std::string::npos) << log;
  EXPECT_EQ(log.find("1 took a free grading slot"), std::string::npos) << log;
  // While gradings ran the activity file named this process and the slot count.
  std::ifstream in(marks / "activity-1.json");
  // This is the copy made by mission 1's check. The original is removed by the end of the round,
  // so it could not be read here.
  std::stringstream text;
  text << in.rdbuf();
  auto activity = Json::parse(text.str());
  EXPECT_EQ(activity["pid"], static_cast<std::int64_t>(::getpid()));
  EXPECT_EQ(activity["slots"], 2);
  // The copy may be made before or after the second grading starts, so only a lower bound is
  // certain.
  EXPECT_GE(activity["active"].get<int>(), 1);
  // No spaces means the JSON is written in compact form.
  EXPECT_EQ(text.str().find(' '), std::string::npos);
  EXPECT_FALSE(fs::exists(hub.hub_folder / ".merge-grading-active.lock"));
  for (std::int64_t id = 1; id <= 3; ++id) EXPECT_TRUE(result.snapshot.contains(id));
  EXPECT_FALSE(result.paused);
}

TEST_F(RoundTest, FailedMissionIsSentBackAndItsWordsAreDelivered) {
  add_mission(1, "echo the widget is missing; exit 1");
  add_mission(2, "test -f f2.txt");
  // One slot makes mission 1 fail before mission 2 starts, which shows that a failure does not
  // stop the round.
  context.slot_wish = 1;
  std::vector<std::pair<std::int64_t, std::string>> delivered;
  auto result =
      round([&](const hub::Mission& m, const std::string& words) { delivered.emplace_back(m.id, words); });
  ASSERT_EQ(result.outcomes.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<SentBack>(result.outcomes[0].second));
  EXPECT_TRUE(std::holds_alternative<Merged>(result.outcomes[1].second));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].first, 1);
  EXPECT_NE(delivered[0].second.find("the widget is missing"), std::string::npos) << delivered[0].second;
  EXPECT_EQ(base_file("f1.txt"), "<missing>");
  EXPECT_EQ(base_file("f2.txt"), "done\n");
}

TEST_F(RoundTest, SlotWishIsBoundedToOneToFive) {
  std::int64_t id = 0;
  // A wish of 0 is raised to 1, and 9 is lowered to 5. Each pass adds a new mission, since the one
  // before has already been graded.
  for (auto [wish, slots] : {std::pair{0u, 1u}, std::pair{9u, 5u}}) {
    add_mission(++id, "true");
    context.slot_wish = wish;
    auto before = git::testing::log_text();
    auto result = round();
    EXPECT_EQ(result.taken, std::vector<std::int64_t>{id});
    EXPECT_NE(log_since(before).find(fmt::format("grading 1 finished mission(s), up to {} at once", slots)),
              std::string::npos)
        << log_since(before);
  }
}

TEST_F(RoundTest, MissionStillRegisteredIsSkippedAndNothingStarts) {
  add_mission(1, "true");
  // The entry lasts as long as this object, so it must stay in scope during the round for mission
  // 1 to be skipped.
  auto registration = register_grading(hub, 1);
  auto before = git::testing::log_text();
  auto result = round();
  auto log = log_since(before);
  EXPECT_NE(log.find("1 skipped: an earlier grading of it is still ending"), std::string::npos) << log;
  EXPECT_EQ(log.find("finished mission(s)"), std::string::npos) << log;
  EXPECT_TRUE(result.taken.empty());
  EXPECT_TRUE(result.outcomes.empty());
  EXPECT_EQ(base_file("f1.txt"), "<missing>");
}

TEST_F(RoundTest, DrainingForAnUpdateRunsNoRound) {
  add_mission(1, "true");
  draining_for_update() = 1;
  auto before = git::testing::log_text();
  auto result = round();
  EXPECT_NE(log_since(before).find("grading round skipped: process is draining for an update restart"),
            std::string::npos);
  EXPECT_TRUE(result.taken.empty());
  EXPECT_EQ(base_file("f1.txt"), "<missing>");
}

TEST_F(RoundTest, PendingWakeIsTakenByTheNextRoundAndTheSlotIsLeftEmpty) {
  add_mission(1, "true");
  WakeSlot slot;
  // No round is listening yet, so the wake is kept as pending.
  wake_grading_round(slot);
  EXPECT_TRUE(slot.pending);
  auto result = grade_line_round(context, {}, {}, {}, std::nullopt, &slot);
  EXPECT_EQ(result.taken, std::vector<std::int64_t>{1});
  EXPECT_FALSE(slot.pending);
  // The round also takes its sender out of the slot, so a later wake does not go to a round that
  // has ended.
  EXPECT_FALSE(slot.sender);
}

TEST_F(RoundTest, WakeWhileASlotIsFreeStartsTheNewlyFinishedMissionAtOnce) {
  // Mission 1 holds its slot for 1.5 seconds. Mission 2 arrives after about 0.4, while the second
  // slot is still free.
  add_mission(1, "sleep 1.5; test -f f1.txt");
  context.slot_wish = 2;
  WakeSlot slot;
  std::thread finisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The mission is added before the wake, so the round can find it when it looks.
    add_mission(2, "test -f f2.txt");
    wake_grading_round(slot);
  });
  auto before = git::testing::log_text();
  auto result = grade_line_round(context, {}, {}, {}, std::nullopt, &slot);
  finisher.join();
  auto log = log_since(before);
  EXPECT_EQ(result.taken, (std::vector<std::int64_t>{1, 2})) << log;
  EXPECT_NE(log.find("2 took a free grading slot (2/2 busy) "), std::string::npos) << log;
  EXPECT_NE(log.find(", woken as it finished"), std::string::npos) << log;
  EXPECT_EQ(base_file("f2.txt"), "done\n");
}

TEST_F(RoundTest, DeferralOnABusyMergeLockPausesTheRound) {
  add_mission(1, "true");
  add_mission(2, "true");
  context.slot_wish = 1;
  // The lock stays with this variable until the test ends, so mission 1 cannot get it. With one
  // slot, the pause comes before mission 2 is taken.
  auto held = mission::take_merge_lock(repo.path(), "a test holding the lock");
  ASSERT_TRUE(std::holds_alternative<mission::MergeLockHeld>(held));
  auto result = round();
  ASSERT_EQ(result.outcomes.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Deferred>(result.outcomes[0].second)) << result.outcomes[0].second.index();
  EXPECT_EQ(result.taken, std::vector<std::int64_t>{1});
  EXPECT_TRUE(result.paused);
  EXPECT_EQ(base_file("f1.txt"), "<missing>");
}

TEST(RoundFollowup, AsksForAnotherRoundOnlyForNewOrMovedMissions) {
  // A mark is a flag that says whether there is one, then its value. Mission 2 is in the snapshot
  // without a mark.
  std::map<std::int64_t, ProgressMark> snapshot{{1, {true, 10}}, {2, {false, 0}}};
  struct Case {
    std::vector<WaitingMark> waiting;
    bool again;
  };
  std::vector<Case> cases = {
      {{{1, true, 10}}, false},  // unchanged
      {{{1, true, 11}}, true},   // moved
      {{{3, true, 1}}, true},    // not in the round
      {{{2, true, 5}}, true},    // now has a mark the snapshot lacked
      {{{1, false, 0}}, false},  // no mark counts as unchanged
      {{{4, true, 5}}, true},    // neither in the round nor the snapshot
  };
  std::vector<std::int64_t> round_ids{1, 2};
  for (const auto& c : cases) EXPECT_EQ(round_needs_followup(c.waiting, round_ids, snapshot), c.again);
  // Mission 5 belongs to the round, so having no snapshot entry does not ask for another one.
  // Missions 3 and 4 above do, because they were not in it.
  EXPECT_FALSE(round_needs_followup({{5, true, 1}}, {5}, snapshot));  // missing from the snapshot: unchanged
}

}  // namespace
}  // namespace bm::merge
