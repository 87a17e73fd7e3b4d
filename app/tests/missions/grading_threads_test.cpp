/*
 * Checks the work around a grading round: which missions are due, what happens to sessions after a
 * merge, delayed asks, and the watch that cuts hung gradings. The fixture swaps in a manual clock,
 * a session closer that records ids and a counter for the queued-start step, while missions and
 * session records are real files under the test's data folder. Tests start the work, wait until
 * the round and after-turn threads are gone, and then read the records. Since those threads use
 * the fixture's members, teardown has to outlast them before it removes the hooks.
 */
#include "missions/grading_threads.h"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "agent/session_record.h"
#include "grading_test_support.h"
#include "hub/hub_folders.h"
#include "hub/mission_save.h"
#include "merge/hang_watchdog.h"
#include "merge/merge_line_state.h"
#include "project/folder_sessions.h"
#include "project/mission_holders.h"
#include "reliability/grading_owner.h"
#include "support/app_log.h"
#include "support/host_stand_in.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::app::missions {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

// A finished mission in its worktree, as the merge line takes it.
hub::Mission finished_in(const fs::path& worktree, std::int64_t id = 1) { return finished_record(id, worktree); }

// Calls the due check with a fixed `now`, so the waits are exact. The rows fit a wait of 20 s that
// doubles with each further try and stops at 180 s: 20 s after the first, 80 s after the third,
// 160 s after the fourth, and 180 s after the sixth, where doubling alone would give 640 s.
TEST(MissionDueForGrading, WhoIsHeldBackAndForHowLong) {
  // A real folder, because a mission whose worktree does not exist is not due.
  bm::testing::TempDir tree{"due-tree"};
  const double now = 1'000'000;
  // Builds a mission refused `ago` seconds before `now` on its `tries`-th attempt. The text can be
  // replaced because the reason for the refusal matters as well as its age.
  auto refused = [&](std::int64_t tries, double ago, std::string text = "Merge refused: checks failed") {
    auto m = finished_in(tree.path());
    m.branch = "mission-1";
    m.blocked = std::move(text);
    m.extra.set("blockedAt", now - ago);
    m.extra.set("blockedTries", tries);
    return m;
  };
  auto with = [&](auto change) {
    auto m = finished_in(tree.path());
    change(m);
    return m;
  };
  // The pairs one second apart pin the edge of each wait: the mission is due at exactly 80 s, not
  // after it. The last row is 1000 s old, far past the 20 s of a first try, and is still held
  // back, so there the refusal text decides and not the time.
  struct {
    const char* what;
    hub::Mission mission;
    bool due;
  } cases[] = {
      {"finished in its worktree", finished_in(tree.path()), true},
      {"still working", with([](auto& m) { m.finished = false; }), false},
      {"paused", with([](auto& m) { m.paused = true; }), false},
      {"stuck", with([](auto& m) { m.stuck = true; }), false},
      {"aborted", with([](auto& m) { m.extra.set("aborted", true); }), false},
      {"merged", with([](auto& m) { m.status = "merged"; }), false},
      {"worktree gone", with([&](auto& m) { m.directory = (tree.path() / "gone").string(); }), false},
      {"third try, 79 s after it", refused(3, 79), false},
      {"third try, 80 s after it", refused(3, 80), true},
      {"first try, 19 s after it", refused(1, 19), false},
      {"first try, 20 s after it", refused(1, 20), true},
      {"fourth try, 160 s after it", refused(4, 160), true},
      {"sixth try, 179 s after it", refused(6, 179), false},
      {"sixth try, 180 s after it", refused(6, 180), true},
      {"uncommitted base work in the way",
       refused(1, 1000,
               "Uncommitted work in /repo changes the same lines as the mission in a.txt. Commit those changes and "
               "merge again."),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(mission_due_for_grading_at(c.mission, now), c.due) << c.what;

  auto held = finished_in(tree.path());
  // The stamp names this very process, which is certainly alive; a living pid alone must not hold
  // the mission back.
  held.extra.set("cleanupPid", static_cast<std::int64_t>(::getpid()));
  EXPECT_TRUE(mission_due_for_grading_at(held, now)) << "this process stamped it but holds nothing";
  // The named object lives to the end of the test, so the check below runs while the hold exists.
  project::HeldMission hold(held.id, *held.directory);
  EXPECT_FALSE(mission_due_for_grading_at(held, now)) << "held for clean-up by this process";
}

// A project with its hub and worktrees in the test's data folder, a session closer that
// records what it closes, and the queued-start step counted.
class GradingThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_grading_table_for_testing();
    set_grading_clock_for_testing(&clock);
    data = system::data_dir();
    hub = *hub::project_hub_dir(data, project);
    fs::create_directories(hub);
    project::set_session_closer([this](const fs::path&, const std::string& id) -> std::expected<void, std::string> {
      // The closer can run on an after-turn thread while the test thread reads the list.
      std::lock_guard lock(mutex);
      closed.push_back(id);
      return {};
    });
    set_queued_start_step_for_testing([this] { queued_starts.fetch_add(1); });
  }
  void TearDown() override {
    // The gate opens first: a thread asleep on a shut gate would not finish, and both waits below
    // would run to their limit of about 20 s each.
    clock.set_open(true);
    for (int i = 0; i < 4000 && after_turn_threads().load() != 0; ++i) std::this_thread::sleep_for(5ms);
    for (int i = 0; i < 4000 && !grading_threads_idle_for_testing(); ++i) std::this_thread::sleep_for(5ms);
    host.reset();
    // From here on no thread is expected to call back, so the hooks that capture this fixture and
    // the pointer to its clock can go.
    set_grading_round_body({});
    set_queued_start_step_for_testing({});
    project::set_session_closer({});
    set_grading_clock_for_testing(nullptr);
    reset_grading_table_for_testing();
  }

  void save(hub::Mission m) { ASSERT_TRUE(hub::save_mission(hub, std::move(m))); }

  // A fresh session record of the mission; with `live`, a process stands in for its host
  // so the agent counts as still in its turn.
  void add_session(const std::string& id, std::int64_t mission, bool live) {
    // The session is tied to its mission by the `mission` and `hub` values in its record, not by
    // the folder's name.
    fs::path folder = data / "sessions" / id;
    fs::create_directories(folder);
    Json meta = {{"engine", "claude"},
                 {"mission", mission},
                 {"hub", hub.string()},
                 {"started", agent::now_since_2001()},
                 {"directory", (worktrees / "w").string()}};
    ASSERT_TRUE(agent::write_session_meta(folder, meta));
    if (live) host = std::make_unique<bm::testing::HostStandIn>(folder);
  }
  // Needs an earlier add_session with `live` set; otherwise there is no host to end.
  void end_host() { host->end(); }
  std::vector<std::string> closed_ids() {
    std::lock_guard lock(mutex);
    return closed;
  }
  bool wait_idle() {
    for (int i = 0; i < 4000 && !grading_threads_idle_for_testing(); ++i) std::this_thread::sleep_for(5ms);
    return grading_threads_idle_for_testing();
  }

  ManualClock clock;
  std::string project = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  bm::testing::TempDir worktrees{"grade-trees"};
  fs::path data;
  fs::path hub;
  std::unique_ptr<bm::testing::HostStandIn> host;
  std::mutex mutex;
  std::vector<std::string> closed;
  std::atomic<int> queued_starts{0};
};

// Three merges are reported but the queued-start step must run once for the whole round, not once
// per merge. The missions are saved as merged beforehand because the fake body does not touch the
// hub.
TEST_F(GradingThreads, ARoundThatMergesTwoClosesBothSessionsAndStartsQueuedMissionsOnce) {
  for (std::int64_t id : {1, 2}) {
    auto m = finished_in(worktrees.path(), id);
    m.status = "merged";
    save(m);
    add_session(fmt::format("s-{}", id), id, false);
  }
  std::atomic<int> rounds{0};
  set_grading_round_body([&](const std::string&, std::shared_ptr<RoundState>) {
    ++rounds;
    RoundOutcome outcome;
    outcome.graded = {1, 2, 3};
    outcome.merged = {1, 2, 3};  // 3 has no file: still a merge, but nothing to close
    return outcome;
  });
  bm::testing::LogSince log;
  run_grading_round(project);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(rounds.load(), 1);
  auto ids = closed_ids();
  // Sorted first, so the test does not depend on the order in which the two sessions are closed.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"s-1", "s-2"}));
  EXPECT_EQ(queued_starts.load(), 1);
  EXPECT_TRUE(log.has("mission: closing session s-1 of merged mission 1")) << log.text();
  EXPECT_EQ(after_turn_threads().load(), 0u);
}

// A session record for mission 1 exists, so the empty list of closed ids shows that being graded
// without a merge does not close it.
TEST_F(GradingThreads, NothingMergedClosesNothingAndStartsNothing) {
  add_session("s-1", 1, false);
  set_grading_round_body([](const std::string&, std::shared_ptr<RoundState>) { return RoundOutcome{{1}, {1}, {}, false, {}}; });
  run_grading_round(project);
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(closed_ids().empty());
  EXPECT_EQ(queued_starts.load(), 0);
}

TEST_F(GradingThreads, AnAgentStillInItsTurnGetsAnAfterTurnThreadThatClosesLater) {
  auto m = finished_in(worktrees.path(), 5);
  m.status = "merged";
  save(m);
  add_session("s-live", 5, true);
  // With the gate shut the after-turn thread stops in its first sleep. wait_sleepers then proves
  // it got there, so the checks on the thread count and the closed ids do not race with it.
  clock.set_open(false);
  bm::testing::LogSince log;
  EXPECT_TRUE(close_merged_sessions(hub, {5}));
  ASSERT_TRUE(clock.wait_sleepers(1));
  EXPECT_EQ(after_turn_threads().load(), 1u);
  EXPECT_TRUE(closed_ids().empty()) << "closed while the agent is in its turn";

  // The host ends before the gate opens, so the thread finds the turn over when it wakes.
  end_host();  // the turn is over once the host is gone
  clock.set_open(true);
  for (int i = 0; i < 4000 && after_turn_threads().load() != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(after_turn_threads().load(), 0u);
  EXPECT_EQ(closed_ids(), std::vector<std::string>{"s-live"});
  EXPECT_TRUE(log.has("closing session s-live of merged mission 5")) << log.text();
}

// The host is left running and the gate open, so each sleep returns at once and moves the manual
// clock. The session is closed all the same when the wait is used up.
TEST_F(GradingThreads, AnAfterTurnThreadGivesUpWaitingAfterTwoMinutes) {
  auto m = finished_in(worktrees.path(), 6);
  m.status = "merged";
  save(m);
  add_session("s-busy", 6, true);
  EXPECT_TRUE(close_merged_sessions(hub, {6}));
  for (int i = 0; i < 4000 && after_turn_threads().load() != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(closed_ids(), std::vector<std::string>{"s-busy"});
  std::lock_guard lock(clock.mutex);
  // The sleeps are added up instead of counted, so the test fixes the total of 120 s and not the
  // length of a step.
  nanoseconds waited{0};
  for (auto step : clock.slept) waited += step;
  EXPECT_EQ(waited, 120s);
}

// Calls the round function directly, with no fake body. The mission is finished but its folder is
// missing, so it is reported as looked at and not as graded; an unknown project gives an empty
// outcome instead of an error.
TEST_F(GradingThreads, TheMergePipelinesRoundRunsOnlyWhenAMissionIsDue) {
  auto waiting = finished_in(worktrees.path() / "gone", 8);  // its worktree is not there
  save(waiting);
  bm::testing::LogSince log;
  auto outcome = grade_project_round_now(project, nullptr);
  EXPECT_TRUE(outcome.graded.empty());
  EXPECT_EQ(outcome.looked_at, std::vector<std::int64_t>{8}) << "seen, so the cooldown does not ask again for it";
  EXPECT_FALSE(log.has("finished mission(s), up to")) << log.text();
  EXPECT_TRUE(grade_project_round_now("no-such-project", nullptr).looked_at.empty());
}

TEST_F(GradingThreads, AGradeLaterAskSleepsClearsItsMarkAndAsksForARound) {
  std::atomic<int> rounds{0};
  set_grading_round_body([&](const std::string&, std::shared_ptr<RoundState>) {
    ++rounds;
    return RoundOutcome{};
  });
  grade_later_thread(project, 3s);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(rounds.load(), 1);
  {
    // The inner block gives the clock's mutex back before advance(), which locks the same
    // non-recursive mutex.
    std::lock_guard lock(clock.mutex);
    EXPECT_EQ(clock.slept, std::vector<nanoseconds>{3s});
  }
  // Goes past the 5 s cooldown that the first round left behind; without it the second ask would
  // not start a round straight away.
  clock.advance(10s);
  grade_later_thread(project, 0s);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(rounds.load(), 2);
  std::lock_guard lock(clock.mutex);
  EXPECT_EQ(clock.slept.size(), 1u) << "a zero delay does not sleep";
}

// The watch is handed the data folder and a time, not the hub, so it has to find the hung grading
// itself. The limit is 1 s: a pass at the present moment leaves the grading alone, and one dated
// an hour ahead cuts it without real waiting.
TEST_F(GradingThreads, TheLineWatchCutsHungGradingsOfEveryProject) {
  ASSERT_TRUE(hub::create_hub_folder(hub, worktrees.path()));
  mission::Hub context;
  context.hub_folder = hub;
  auto owner = std::make_shared<reliability::GradingOwner>();
  auto registration = merge::register_grading(context, 4, owner, 1s);
  line_watch_pass(data, steady_clock::now());
  EXPECT_FALSE(merge::cut_record(hub, 4)) << "not hung yet";
  bm::testing::LogSince log;
  line_watch_pass(data, steady_clock::now() + 1h);
  // The cut shows in two places, the record kept for the hub and mission, and the owner object
  // that the grading holds.
  EXPECT_TRUE(merge::cut_record(hub, 4));
  EXPECT_TRUE(owner->cut());
  EXPECT_TRUE(log.has("merge line: grading of 4 hung")) << log.text();
}

}  // namespace
}  // namespace bm::app::missions
