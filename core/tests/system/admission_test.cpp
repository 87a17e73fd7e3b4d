/*
 * Exercises the gate that decides whether a mission may start now or has to wait, either for
 * memory or for one of the places the computer's cores allow. Single starts and whole queues go
 * through the same state, so running counts, recent starts and waiting missions of one project
 * affect the others. Each test sets the host status and the clock, makes calls in order, and
 * checks the returned wait, the stored waiting sets and the log. Order matters throughout, because
 * an admitted start holds memory for 90 seconds and a waiting mission the user asked for has
 * priority for 60.
 */
#include "system/admission.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>

#include "support.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::system {
namespace {
using D = system::WaitDetail;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::uint64_t GiB = kGiB;

// Counts matches by moving on one character after each hit, so overlapping ones count too: "aa"
// occurs twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A gate fed by a host status and a clock the test sets.
struct Gate : ::testing::Test {
  testing::TempDir data{"bm-admit"};
  testing::ScopedEnv custom{"BRINDLEMOR_HOME", data.path().c_str()};
  HostStatus status{0.1, 16 * GiB, 16 * GiB, 8, MemoryPressure::normal};
  double now = 1'800'000'000;
  AdmissionState gate{[this] { return status; }, [this] { return now; }};

  std::string log() { return test::app_log(); }
  void critical() { status.pressure = MemoryPressure::critical; }
  // Also resets the available memory, to 16 GiB unless told otherwise, so a test that wants scarce
  // memory has to pass the amount again.
  void normal(std::uint64_t available = 16 * GiB) {
    status.pressure = MemoryPressure::normal;
    status.available_memory = available;
  }
  // Leaves two missions of `project` that the user asked for waiting for memory.
  void user_missions_wait(const std::string& project) {
    critical();
    auto started = gate.admit_queued_missions(project, 0, {{"7", 7, true}, {"8", 8, true}});
    ASSERT_TRUE(started.empty());
    normal();
  }
};

// 1 GiB is less than a start normally needs, but with nothing at work the gate lets one through.
// Otherwise a small or busy computer could never begin.
TEST_F(Gate, FirstStartIsAdmittedEvenWhenMemoryIsShort) {
  normal(GiB);
  EXPECT_EQ(gate.admit_mission_start("alpha", 0, std::nullopt), std::nullopt);
}

TEST_F(Gate, CriticalPressureRefusesEveryStart) {
  critical();
  // The arguments are the project, its missions now at work and, if known, the number of the
  // mission to start. Even with a number given, a refusal does not record the mission as waiting.
  auto wait = gate.admit_mission_start("alpha", 0, 3);
  EXPECT_EQ(wait, (Wait{WaitKind::memory, D::MemoryPressure{"critical"}}));
  EXPECT_THAT(log(), HasSubstr(" mission: a mission started in alpha is queued, not started at once: memory pressure "
                               "is critical\n"));
  EXPECT_TRUE(gate.project_waits("alpha").memory_waiting.empty()) << "a refused start joins no waiting set by itself";
}

TEST_F(Gate, RecentStartsHoldTheirMemoryForNinetySeconds) {
  normal(5 * GiB);
  ASSERT_EQ(gate.admit_mission_start("alpha", 0, std::nullopt), std::nullopt);
  now += 89;
  auto wait = gate.admit_mission_start("alpha", 1, std::nullopt);
  // The 6 GiB needed are 2 GiB kept free, 2 for the start that is still settling and 2 for the new
  // one. The available amount is reported rounded down to whole hundreds of MiB: 5 GiB is 5120
  // MiB, given as 5100 MiB.
  EXPECT_EQ(wait, (Wait{WaitKind::memory, D::MemoryLow{5'347'737'600, 6 * GiB, 1, 1}}));
  now += 1;  // exactly 90 seconds after the first start
  EXPECT_EQ(gate.admit_mission_start("alpha", 1, std::nullopt), std::nullopt);
}

TEST_F(Gate, MissionsTheUserAskedForElsewhereComeFirst) {
  user_missions_wait("beta");
  now += 30;
  auto wait = gate.admit_mission_start("alpha", 2, std::nullopt);  // two places are free
  // Eight cores give 4 places and alpha uses 2. The 2 that remain are matched by beta's two
  // waiting missions, so nothing is left for a mission nobody asked for.
  EXPECT_EQ(wait, (Wait{WaitKind::place, D::QueueAhead{2, 2}}));
  EXPECT_THAT(log(),
              HasSubstr("queued, not started at once: 2 the user asked for already wait for the 2 place(s) free\n"));

  now += 30;  // the asked entry is 60 seconds old: it holds nobody back any more
  EXPECT_EQ(gate.admit_mission_start("alpha", 2, std::nullopt), std::nullopt);
}

TEST_F(Gate, AWaitingMissionIsNotHeldBackByItself) {
  user_missions_wait("beta");
  ASSERT_EQ(gate.project_waits("beta").memory_waiting, (std::set<std::string>{"7", "8"}));
  // Two places, two asked-for missions waiting, one of them this one: it may go.
  EXPECT_EQ(gate.admit_mission_start("beta", 2, 7), std::nullopt);
  EXPECT_EQ(gate.project_waits("beta").memory_waiting, (std::set<std::string>{"8"}));
  // Without its number the same start would not be known as one of the waiting ones.
  auto unknown = gate.admit_mission_start("gamma", 0, std::nullopt);
  ASSERT_TRUE(unknown);
  // Beta now counts 3 at work, the 2 it reported plus mission 7, so one place is free, and mission
  // 8 has first claim on it.
  EXPECT_EQ(unknown->detail, D(D::QueueAhead{1, 1}));
}

TEST_F(Gate, ForgettingProjectsLogsOnlyThoseThatStillCounted) {
  gate.set_running_missions("alpha", 2);
  gate.set_running_missions("idle", 0);
  user_missions_wait("beta");
  std::string before = log();
  // The list names the projects that still exist; any the gate knows beyond these are dropped. An
  // empty list, as used further down, therefore forgets everything.
  gate.forget_gone_projects({"alpha", "beta", "idle"});
  EXPECT_EQ(log(), before);

  gate.forget_gone_projects({"beta"});
  EXPECT_THAT(log(), HasSubstr(" mission: alpha is gone: its 2 mission(s) at work and 0 waiting no longer count for "
                               "this computer's places\n"));
  EXPECT_THAT(log(), Not(HasSubstr("idle is gone")));
  gate.forget_gone_projects({});
  EXPECT_THAT(log(), HasSubstr(" mission: beta is gone: its 0 mission(s) at work and 2 waiting no longer count"));
  EXPECT_TRUE(gate.project_waits("beta").memory_waiting.empty());
  // With alpha's missions forgotten, a start sees the whole machine free again.
  status.cores = 2;
  EXPECT_EQ(gate.admit_mission_start("delta", 0, std::nullopt), std::nullopt);
}

TEST_F(Gate, SetRunningMissionsCountsTowardsTheLimit) {
  gate.set_running_missions("alpha", 4);
  gate.set_running_missions("beta", -3);  // stored as 0
  auto wait = gate.admit_mission_start("beta", 0, std::nullopt);
  // The limit is for the computer, not for each project: beta has nothing at work, but alpha
  // already fills the 4 places.
  EXPECT_EQ(wait, (Wait{WaitKind::place, D::CoreLimit{4, 4, 8}}));
}

// Queue admission.

TEST_F(Gate, QueueUnderCriticalPressureWaitsWholeForMemory) {
  critical();
  auto started = gate.admit_queued_missions("alpha", 0, {{"1", 1, false}, {"2", 2, true}});
  EXPECT_TRUE(started.empty());
  ProjectWaits waits = gate.project_waits("alpha");
  EXPECT_EQ(waits.memory_waiting, (std::set<std::string>{"1", "2"}));
  EXPECT_EQ(waits.memory_wait_detail, D(D::MemoryPressure{"critical"}));
  EXPECT_THAT(log(), HasSubstr(" memory: 2 queued mission(s) of alpha wait for memory: memory pressure is critical "
                               "(16.0GB available of 16.0GB)\n"));
}

TEST_F(Gate, QueueGivesWayToMissionsTheUserAskedForElsewhere) {
  user_missions_wait("beta");
  gate.admit_queued_missions("beta", 0, {{"7", 7, true}});  // one asked-for mission left waiting
  critical();
  // Each call hands over a project's whole queue, so a mission missing from it, here 8, stops
  // waiting. This call under critical pressure leaves 7 waiting.
  gate.admit_queued_missions("beta", 0, {{"7", 7, true}});
  normal(5 * GiB);  // room for exactly one
  now += 30;

  // Of 5 GiB, 2 stay free and a mission takes 2, so one fits. Beta's waiting mission claims that
  // one, which is why alpha's is recorded as waiting for a place and not for memory.
  auto none = gate.admit_queued_missions("alpha", 0, {{"1", 1, false}});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(gate.project_waits("alpha").place_waiting, (std::set<std::string>{"1"}));
  EXPECT_EQ(gate.project_waits("alpha").place_wait_detail, D(D::QueueAhead{1, 1}));
  EXPECT_THAT(log(), HasSubstr(" mission: 1 mission(s) of alpha wait for a place (0 the user asked for): 1 the user "
                               "asked for in another project start first\n"));

  // A mission the user asked for in this project goes ahead of the earlier one.
  auto asked = gate.admit_queued_missions("alpha", 0, {{"1", 1, false}, {"2", 2, true}});
  // An asked-for mission is not held back by beta's. It uses the only room there is, so mission 1
  // keeps waiting; either waiting set is accepted for it.
  EXPECT_EQ(asked, (std::vector<QueuedMission>{{"2", 2, true}}));
  ProjectWaits waits = gate.project_waits("alpha");
  EXPECT_TRUE(waits.memory_waiting.contains("1") || waits.place_waiting.contains("1"));

  now += 31;  // beta's entry is older than 60 seconds now
  auto later = gate.admit_queued_missions("gamma", 0, {{"5", 5, false}});
  // Beta no longer blocks, but with 2 GiB held for alpha's start gamma would need 6 GiB and there
  // are 5. After 100 more seconds that hold is over.
  EXPECT_EQ(later.size(), 0u) << "alpha's new start still settles and holds its memory";
  now += 100;
  later = gate.admit_queued_missions("gamma", 0, {{"5", 5, false}});
  EXPECT_EQ(later, (std::vector<QueuedMission>{{"5", 5, false}}));
}

TEST_F(Gate, UnchangedWaitIsLoggedOnceAndAChangedSetAgain) {
  gate.set_running_missions("other", 4);  // every place taken
  std::vector<QueuedMission> queue{{"1", 1, false}, {"2", 2, false}};
  const std::string note =
      "2 mission(s) of alpha wait for a place (0 the user asked for): 4 at work is the most this computer's 8 cores "
      "run at once (4)\n";
  gate.admit_queued_missions("alpha", 0, queue);
  gate.admit_queued_missions("alpha", 0, queue);
  EXPECT_EQ(count_of(log(), note), 1u);
  // The wording depends on the number of missions, which is still two. Comparing the text alone
  // would miss that mission 3 has replaced mission 2, so the set of waiting missions is compared
  // as well.
  gate.admit_queued_missions("alpha", 0, {{"1", 1, false}, {"3", 3, false}});  // same text, other missions
  EXPECT_EQ(count_of(log(), note), 2u);
}

TEST_F(Gate, FreedMemoryIsLoggedOnceWhenTheWholeQueueStarts) {
  critical();
  gate.admit_queued_missions("alpha", 0, {{"1", 1, false}});
  normal();
  auto started = gate.admit_queued_missions("alpha", 0, {{"1", 1, false}});
  EXPECT_EQ(started.size(), 1u);
  const std::string freed =
      " memory: memory frees: 1 mission(s) of alpha no longer wait (1 start now, 16.0GB available)\n";
  EXPECT_EQ(count_of(log(), freed), 1u);
  // The start already ended the wait. An empty queue afterwards has nothing left to report and
  // must not log a second ending.
  EXPECT_TRUE(gate.admit_queued_missions("alpha", 1, {}).empty());
  EXPECT_EQ(count_of(log(), freed), 1u);
  EXPECT_THAT(log(), Not(HasSubstr("none is queued now")));
}

// Alpha waits for memory and beta for a place, so each of the two endings gets its own message.
// Emptying the queue also clears the stored reason.
TEST_F(Gate, EmptyQueueAfterWaitingSaysNoneIsQueued) {
  critical();
  gate.admit_queued_missions("alpha", 0, {{"1", 1, false}});
  gate.set_running_missions("other", 4);
  normal();
  gate.admit_queued_missions("beta", 0, {{"4", 4, false}, {"5", 5, false}});
  ASSERT_EQ(gate.project_waits("beta").place_waiting.size(), 2u);

  EXPECT_TRUE(gate.admit_queued_missions("alpha", 0, {}).empty());
  EXPECT_TRUE(gate.admit_queued_missions("beta", 0, {}).empty());
  EXPECT_THAT(log(), HasSubstr(" memory: 1 mission(s) of alpha no longer wait for memory: none is queued now\n"));
  EXPECT_THAT(log(), HasSubstr(" mission: 2 mission(s) of beta no longer wait for a place: none is queued now\n"));
  EXPECT_TRUE(gate.project_waits("alpha").memory_waiting.empty());
  EXPECT_EQ(gate.project_waits("beta").place_wait_detail, std::nullopt);
}

TEST_F(Gate, QueueStartsCountAgainstLaterSingleStarts) {
  normal(7 * GiB);  // fits two: (7 - 2) / 2
  auto started = gate.admit_queued_missions("alpha", 0, {{"1", 1, false}, {"2", 2, false}, {"3", 3, false}});
  EXPECT_EQ(started.size(), 2u);
  // Two missions now settle: their 4 GiB is held back from what a new start sees.
  auto wait = gate.admit_mission_start("beta", 0, std::nullopt);
  // 2 GiB kept free, 4 for the two settling starts and 2 for this one make 8 GiB. The 7 GiB, or
  // 7168 MiB, are reported as 7100 MiB.
  EXPECT_EQ(wait, (Wait{WaitKind::memory, D::MemoryLow{7'444'889'600, 8 * GiB, 2, 2}}));
}

}  // namespace
}  // namespace bm::system
