/*
 * Drives the per-project grading rounds with a fake round body and a hand-moved clock, so a test
 * decides when a round ends and how far the cooldown has run. An ask goes in through
 * run_grading_round; what came of it is read from the body's counters, the delays the clock
 * recorded and the log lines. The body, the clock pointer and the grading table are process-wide,
 * so the fixture installs them before each test and takes them out after the threads have gone
 * idle. The tests at the end call the wake, verdict and delay functions directly, without the
 * fixture.
 */
#include "missions/grading_rounds.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <optional>

#include "grading_test_support.h"
#include "hub/hub_folders.h"
#include "hub/mission_save.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::app::missions {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// A round body the test holds open and lets end with the outcome it chooses.
struct HeldRounds {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int ended = 0;
  int wakes_seen = 0;
  bool again_seen = false;
  bool open = false;
  RoundOutcome outcome;

  GradingRoundBody body() {
    return [this](const std::string&, std::shared_ptr<RoundState> state) {
      // Comes before `started` is raised, so a test that returns from wait_started knows the round
      // is already listening and its next ask counts as a wake.
      state->listen();
      std::unique_lock lock(mutex);
      ++started;
      changed.notify_all();
      // `open` is not shut again after release(), so a second round in the same test runs straight
      // through.
      changed.wait(lock, [&] { return open; });
      // The lock is dropped while the round state is queried and taken again for `ended` and the
      // copy of the outcome. The zero wait makes the loop drain the wakes already sent and stop at
      // the first miss.
      lock.unlock();
      while (state->wait_for_wake(0ns)) ++wakes_seen;
      again_seen = state->take_again();
      lock.lock();
      ++ended;
      changed.notify_all();
      return outcome;
    };
  }
  bool wait_started(int n) {
    std::unique_lock lock(mutex);
    // The count is compared with >=, so a round that started before the call satisfies it at once;
    // 20 s is just the limit for a failing test.
    return changed.wait_for(lock, 20s, [&] { return started >= n; });
  }
  bool wait_ended(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return ended >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

class GradingRounds : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_grading_table_for_testing();
    set_grading_clock_for_testing(&clock);
    set_grading_round_body(rounds.body());
    hub = *hub::project_hub_dir(system::data_dir(), project);
    std::filesystem::create_directories(hub);
  }
  void TearDown() override {
    // Let the last round's end finish before the table goes.
    rounds.release();
    wait_idle();
    // The body and the clock pointer refer to members of this fixture, so both are taken out
    // before it is destroyed.
    set_grading_round_body({});
    set_grading_clock_for_testing(nullptr);
    reset_grading_table_for_testing();
  }
  // The save stamps the mission's own update time; the mark is what was stored.
  FinishMark finished_mission(std::int64_t id) {
    // Checked with EXPECT because the function returns a value, which gtest's ASSERT macros do not
    // allow.
    auto saved = hub::save_mission(hub, finished_record(id));
    EXPECT_TRUE(saved.has_value());
    return {true, saved ? saved->updated : std::nullopt};
  }
  // One round that ends having seen mission 3 finished at 100.
  void first_round_sees_mission_three() {
    rounds.outcome = {{3}, {3}, {{3, finished_mission(3)}}, false, {}};
    run_grading_round(project);
    ASSERT_TRUE(rounds.wait_started(1));
    rounds.release();
    ASSERT_TRUE(rounds.wait_ended(1));
    ASSERT_TRUE(wait_idle());
  }
  // The round's thread records its end a moment after the body returns.
  bool wait_idle() {
    // Polls for about 10 s at most (2000 times 5 ms), then asks once more so that the answer is
    // the state at the end.
    for (int i = 0; i < 2000 && !grading_threads_idle_for_testing(); ++i) std::this_thread::sleep_for(5ms);
    return grading_threads_idle_for_testing();
  }

  ManualClock clock;
  HeldRounds rounds;
  // The test's own name serves as the project, which gives each test its own hub folder and table
  // entry.
  std::string project = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::path hub;
};

// Both later asks arrive while the body is held, so they show up as two wakes plus the "again"
// mark instead of a second start. Going idle first means no round thread is left to change the
// counters being read.
TEST_F(GradingRounds, AsksWhileARoundRunsOnlyWakeIt) {
  run_grading_round(project);
  ASSERT_TRUE(rounds.wait_started(1));
  run_grading_round(project);
  run_grading_round(project);
  rounds.release();
  ASSERT_TRUE(rounds.wait_ended(1));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(rounds.started, 1) << "a project never has two rounds at once";
  EXPECT_EQ(rounds.wakes_seen, 2);
  EXPECT_TRUE(rounds.again_seen);
}

// The cooldown is 5 s from the round's end: an ask 1.25 s into it leaves 3.75 s, which the log
// shows rounded as 3.8s. The clock's gate is open, so the sleep moves time on by 3.75 s at once
// and the second round starts without real waiting.
TEST_F(GradingRounds, TheSameFinishedMissionInTheCooldownWaitsForTheCooldownToEnd) {
  first_round_sees_mission_three();
  bm::testing::LogSince log;
  clock.advance(1250ms);
  run_grading_round(project);
  ASSERT_TRUE(rounds.wait_started(2));
  EXPECT_TRUE(log.has(fmt::format("mission: merge line of {} woken in its cooldown: looks again in 3.8s", project)))
      << log.text();
  std::lock_guard lock(clock.mutex);
  EXPECT_EQ(clock.slept, std::vector<nanoseconds>{3750ms});
}

// Mission 4 is saved after the first round ended, so it is missing from what that round saw. That
// is enough to skip the rest of the cooldown, and the empty list of sleeps proves that no delayed
// ask was used.
TEST_F(GradingRounds, ANewlyFinishedMissionStartsARoundAtOnce) {
  first_round_sees_mission_three();
  finished_mission(4);
  bm::testing::LogSince log;
  clock.advance(1500ms);
  run_grading_round(project);
  ASSERT_TRUE(rounds.wait_started(2));
  EXPECT_TRUE(log.has(fmt::format(
      "mission: grading round of {} started 1.5s into its cooldown: a mission finished, no wait for the timer",
      project)));
  std::lock_guard lock(clock.mutex);
  EXPECT_TRUE(clock.slept.empty());
}

TEST_F(GradingRounds, AHoldFromTheLastRoundArmsNoDelayedAsk) {
  rounds.outcome = {{3}, {}, {{3, finished_mission(3)}}, true, {}};
  run_grading_round(project);
  ASSERT_TRUE(rounds.wait_started(1));
  rounds.release();
  ASSERT_TRUE(rounds.wait_ended(1));
  ASSERT_TRUE(wait_idle());
  bm::testing::LogSince log;
  clock.advance(1s);
  run_grading_round(project);
  // A round would have been marked running before the call returned.
  EXPECT_FALSE(grading_round_running_for_testing(project));
  EXPECT_FALSE(log.has("woken in its cooldown"));
  EXPECT_EQ(rounds.started, 1);
  // Once the cooldown is over the next ask starts a round.
  clock.advance(4s);
  run_grading_round(project);
  EXPECT_TRUE(rounds.wait_started(2));
}

// The hub holds no mission here, so an ask inside the cooldown has nothing to come back for and
// leaves neither a round nor a sleeper behind.
TEST_F(GradingRounds, NothingWaitingInTheCooldownDropsTheAsk) {
  rounds.outcome = {};
  run_grading_round(project);
  ASSERT_TRUE(rounds.wait_started(1));
  rounds.release();
  ASSERT_TRUE(rounds.wait_ended(1));
  ASSERT_TRUE(wait_idle());
  run_grading_round(project);
  EXPECT_FALSE(grading_round_running_for_testing(project));
  EXPECT_EQ(rounds.started, 1);
  std::lock_guard lock(clock.mutex);
  EXPECT_TRUE(clock.slept.empty());
}

TEST_F(GradingRounds, ADrainingProcessStartsNoRound) {
  bm::testing::LogSince log;
  update_drain_count = 1;
  run_grading_round(project);
  EXPECT_FALSE(grading_round_running_for_testing(project));
  // The count is global and is put back before the log check; the check above is an EXPECT, so it
  // cannot leave the test early with the count still raised.
  update_drain_count = 0;
  EXPECT_TRUE(log.has(fmt::format("update: grading skipped for {}: process is draining for an update restart", project)));
  EXPECT_EQ(rounds.started, 0);
}

// The argument lists the projects that still exist and the result counts the entries removed. An
// empty list therefore marks this project as gone, yet its entry stays until the round has ended.
TEST_F(GradingRounds, AGoneProjectIsKeptWhileItsRoundRunsAndEvictedAfter) {
  run_grading_round(project);
  ASSERT_TRUE(rounds.wait_started(1));
  EXPECT_EQ(evict_deleted_projects({}), 0u);
  rounds.release();
  ASSERT_TRUE(rounds.wait_ended(1));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(evict_deleted_projects({project}), 0u);
  EXPECT_EQ(evict_deleted_projects({}), 1u);
}

TEST(RoundStateWakes, ReachTheHookOfTheRunningRound) {
  RoundState state;
  int hooked = 0;
  state.on_wake([&] { ++hooked; });
  wake_running_round(state);
  wake_running_round(state);
  EXPECT_EQ(hooked, 2);
  EXPECT_TRUE(state.take_again());
  // An empty hook unhooks the counter: the next wake must still be accepted but leaves `hooked` at
  // 2.
  state.on_wake({});
  wake_running_round(state);
  EXPECT_EQ(hooked, 2);
}

TEST(CooldownVerdict, ComparesWithTheLastRoundsEnd) {
  // Mission 2 is marked finished without a time, so in the rows below a time that turns up later
  // counts as a change.
  FinishMarks seen{{1, {true, 10.0}}, {2, {true, std::nullopt}}};
  struct {
    std::vector<WaitingMission> waiting;
    std::vector<std::int64_t> seen_list;
    FinishMarks seen_map;
    // 0 means nothing is waiting, 1 that the waiting missions were all seen unchanged and can
    // wait, 2 that something new finished and a round may start at once.
    int verdict;
  } cases[] = {
      {{}, {1}, seen, 0},
      {{{1, {true, 10.0}}}, {1, 2}, seen, 1},
      {{{5, {true, 10.0}}}, {1, 2}, seen, 2},        // new
      {{{1, {true, 11.0}}}, {1, 2}, seen, 2},        // finished again
      {{{2, {true, 11.0}}}, {1, 2}, seen, 2},        // seen without a time
      {{{1, {false, 11.0}}}, {1, 2}, seen, 1},       // not finished: the mark is not compared
      {{{3, {true, 11.0}}}, {1, 2, 3}, seen, 1},     // no entry counts as unchanged
      {{{1, {true, 99.0}}}, {1}, FinishMarks{}, 1},  // no map: only the list counts
  };
  for (const auto& c : cases) EXPECT_EQ(cooldown_verdict(c.waiting, c.seen_list, c.seen_map), c.verdict);
}

// The last row leaves a single nanosecond, which shows that the remainder is not rounded down to
// zero.
TEST(LaterDelay, IsFiveSecondsLessTheTimeSinceTheEnd) {
  EXPECT_EQ(later_delay(0ns), 5s);
  EXPECT_EQ(later_delay(2s), 3s);
  EXPECT_EQ(later_delay(1250ms), 3750ms);
  EXPECT_EQ(later_delay(4s + 999'999'999ns), 1ns);
}

}  // namespace
}  // namespace bm::app::missions
