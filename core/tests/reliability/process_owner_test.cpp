/*
 * Ties child processes to an owner, so that one cut ends everything a unit of work has started. A
 * scope installs the owner on the current thread, start_child registers the new pid with it, and
 * the handle kept with the child removes the pid again. A cut is lasting: children registered
 * later are ended at once. The tests start real shells and check that whole process groups are
 * gone, and the last ones check the reading of process stat lines that tells groups and zombies
 * apart.
 */
#include "reliability/process_owner.h"

#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "reliability/process.h"
#include "support/app_log.h"
#include "support/env.h"

namespace bm::reliability {
namespace {

using namespace std::chrono_literals;

// Runs the script through sh. A script that begins with exec replaces the shell, which leaves a
// single process to count.
ChildCommand shell(std::string script) {
  ChildCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", std::move(script)};
  return command;
}

class OwnedChildren : public ::testing::Test {
 protected:
  // Orphans of a killed shell come to this process, so that the test can reap them and
  // see the group really empty (a zombie still counts as a member).
  static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

  // Reaps what is left of the group and answers whether signal 0 to it finds nobody.
  static bool group_gone(pid_t pgid) {
    // Tries for about five seconds, 500 rounds of 10 ms, since killed processes vanish with a
    // delay.
    for (int i = 0; i < 500; ++i) {
      // A negative pid means any child in that group. The loop ends when none is ready to be
      // reaped or none is left.
      while (::waitpid(-pgid, nullptr, WNOHANG) > 0) {
      }
      // Signal 0 delivers nothing and only checks for a receiver; ESRCH says the group has no
      // member, not even a zombie.
      if (::kill(-pgid, 0) == -1 && errno == ESRCH) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Polls for about ten seconds and answers false when the condition never came true, so a hang
  // shows up as a failed assertion.
  static bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(OwnedChildren, CuttingTheOwnerEndsEveryRegisteredGroupAtOnce) {
  auto owner = new_owner();
  std::expected<WaitOutcome, std::string> outcomes[2];
  std::vector<std::thread> units;
  for (auto& outcome : outcomes)
    units.emplace_back([&owner, &outcome] {
      // The current owner belongs to the thread, so each unit must install it on its own thread
      // before it starts a child.
      ProcessOwner::Scope scope(owner);
      outcome = wait_with_timeout(shell("sleep 100 & sleep 100"), 90s, false);
    });
  ASSERT_TRUE(wait_until([&] { return owner->pids().size() == 2; }));
  auto groups = owner->pids();
  // Registration comes before the shell has started its background sleep. Cutting earlier could
  // find fewer than two members and make the count below uncertain.
  for (pid_t group : groups)
    ASSERT_TRUE(wait_until([&] { return process_group_members(group).size() >= 2; })) << "group " << group;

  // The watchdog's side: another thread cuts.
  std::size_t signalled = cut_owner(owner);
  // The outcomes are written by these threads, so they may be read only after the joins.
  for (auto& unit : units) unit.join();
  // Two groups with at least two members each.
  EXPECT_GE(signalled, 4u);
  EXPECT_TRUE(owner->cut());
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_FALSE(outcome->timed_out) << "ended by the cut, not by its limit";
    EXPECT_FALSE(outcome->success);
  }
  for (pid_t group : groups) EXPECT_TRUE(group_gone(group)) << "group " << group;
  EXPECT_TRUE(owner->pids().empty()) << "each run dropped its registration after reaping";
}

TEST_F(OwnedChildren, AChildRegisteredAfterTheCutIsEndedAtOnce) {
  auto owner = new_owner();
  // Cutting an owner with no children signals nobody but still marks it as cut.
  EXPECT_EQ(cut_owner(owner), 0u) << "nothing registered yet";
  ProcessOwner::Scope scope(owner);
  EXPECT_TRUE(owner_is_cut());

  bm::testing::LogSince log;
  auto child = start_child(shell("sleep 100 & sleep 100"));
  ASSERT_TRUE(child) << child.error();
  EXPECT_TRUE(child->owned.empty());
  EXPECT_TRUE(log.has(fmt::format("process_tree: owner already cut; terminating late-registered pid {}", child->pid)))
      << log.text();
  int status = 0;
  // start_child leaves the reaping to its caller, and the wait status proves that a signal ended
  // the shell.
  ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(group_gone(child->pid));

  // A waiting run under the cut owner comes back at once instead of at its limit.
  auto outcome = wait_with_timeout(shell("sleep 100"), 90s, false);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_FALSE(outcome->success);
}

TEST_F(OwnedChildren, RegistrationsAreKeptOncePerPidAndLeaveWithTheirHandles) {
  EXPECT_TRUE(register_pid(4242).empty()) << "no owner on this thread";
  EXPECT_FALSE(owner_is_cut());

  auto owner = new_owner();
  // The scope ends with the lambda, but the registration lives on in the handle that is returned
  // with the child.
  auto sleeper = [&] {
    ProcessOwner::Scope scope(owner);
    return start_child(shell("exec sleep 100"));
  }();
  ASSERT_TRUE(sleeper);
  pid_t pid = sleeper->pid;
  {
    ProcessOwner::Scope scope(owner);
    OwnedPid again = register_pid(pid);
    EXPECT_FALSE(again.empty());
    EXPECT_EQ(owner->pids(), std::vector<std::int32_t>{pid}) << "one entry for a pid registered twice";
  }
  // The set holds a pid once, however many handles name it. The first handle to go removes the
  // entry, although the sleeper still has its own.
  EXPECT_TRUE(owner->pids().empty()) << "dropping one of its handles removed it";
  EXPECT_EQ(current_owner(), nullptr) << "the scope gave the slot back";

  // Cut twice: whatever is still registered is ended again.
  ProcessOwner::Scope scope(owner);
  // Registers the pid again, because the handle dropped above took it out of the set.
  OwnedPid kept = register_pid(pid);
  EXPECT_EQ(cut_owner(owner), 1u);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(owner->pids(), std::vector<std::int32_t>{pid}) << "a cut does not empty the set";
  EXPECT_EQ(cut_owner(owner), 1u);
  kept.reset();
  sleeper->owned.reset();
  EXPECT_EQ(cut_owner(owner), 0u);
}

TEST_F(OwnedChildren, AStepThatInstallsNoOwnerIsNotPartOfTheUnit) {
  auto owner = new_owner();
  OwnerRef previous = install_owner(owner);
  EXPECT_EQ(previous, nullptr);
  {
    // A scope with no owner hides the outer one, so this child gets an empty handle; leaving the
    // block puts the outer owner back.
    ProcessOwner::Scope none(nullptr);
    auto child = start_child(shell("exit 0"));
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->owned.empty());
    ::waitpid(child->pid, nullptr, 0);
  }
  EXPECT_EQ(current_owner(), owner);
  restore_owner(previous);
  EXPECT_EQ(current_owner(), nullptr);
}

TEST_F(OwnedChildren, EndingAGroupSignalsItsMembersAndStillItsLeaderWithoutAListing) {
  // The final wait keeps the shell alive next to its two sleeps, which makes exactly three
  // members.
  auto child = start_child(shell("sleep 100 & sleep 100 & wait"));
  ASSERT_TRUE(child);
  ASSERT_TRUE(wait_until([&] { return process_group_members(child->pid).size() == 3; }));
  EXPECT_EQ(end_process_group(child->pid), 3u);
  EXPECT_TRUE(group_gone(child->pid));

  // Without ps the listing is empty: the leader and the group still go.
  auto lone = start_child(shell("exec sleep 100"));
  ASSERT_TRUE(lone);
  {
    // An empty listing must not stop the ending: the leader's pid is known without it, so the
    // count is still 1.
    bm::testing::ScopedEnv no_ps("PATH", "/nonexistent");
    EXPECT_TRUE(process_group_members(lone->pid).empty());
    EXPECT_EQ(end_process_group(lone->pid), 1u);
  }
  EXPECT_TRUE(group_gone(lone->pid));
}

TEST_F(OwnedChildren, GroupsOfOneOrLessAndOurOwnAreNeverSignalled) {
  // To kill, a target of 0 means the caller's own group and -1 means every process it may signal,
  // so negating a group of 0 or 1 would hit far more than one child's group.
  for (pid_t group : {-3, 0, 1, ::getpgrp()}) EXPECT_EQ(end_process_group(group), 0u) << group;
  auto owner = new_owner();
  {
    ProcessOwner::Scope scope(owner);
    // Our own group can be registered, so the cut itself has to pass over it.
    OwnedPid ours = register_pid(::getpgrp());
    EXPECT_EQ(cut_owner(owner), 0u);
  }
  EXPECT_EQ(::kill(::getpid(), 0), 0) << "still here";
}

TEST(ProcStatLines, AreSplitAfterTheLastParenthesis) {
  // The fields after the name, starting with the state. The parent is the second, the group the
  // third and the start time the twentieth, here 123456.
  std::string twenty_two = "S 7 9 9 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 123456 1000 10";
  // A process name may hold blanks and parentheses, so only the last closing one marks its end. A
  // missing or unreadable start time gives 0, but a line without a valid group is refused as a
  // whole.
  struct Case {
    const char* what;
    std::string text;
    std::optional<ProcStat> expected;
  } cases[] = {
      {"plain", "42 (sleep) " + twenty_two, ProcStat{123456, 42, 7, 9, false}},
      {"a name with parentheses", "42 (a) (b) (c) " + twenty_two, ProcStat{123456, 42, 7, 9, false}},
      {"a name with a closing one", "42 (x)( y) " + twenty_two, ProcStat{123456, 42, 7, 9, false}},
      {"zombie", "42 (sh) Z 7 9", ProcStat{0, 42, 7, 9, true}},
      {"start time not a number", "42 (sh) S 7 9 " + std::string(40, ' ') + "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 x",
       ProcStat{0, 42, 7, 9, false}},
      {"too few fields", "42 (sh) S 7", std::nullopt},
      {"group not a number", "42 (sh) S 7 -9", std::nullopt},
      {"no parenthesis", "42 sh S 7 9", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_proc_stat(42, c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    // Rows that expect no result end here, as there is nothing to compare.
    if (!got) continue;
    EXPECT_EQ(got->start_time, c.expected->start_time) << c.what;
    EXPECT_EQ(got->pid, c.expected->pid) << c.what;
    EXPECT_EQ(got->parent, c.expected->parent) << c.what;
    EXPECT_EQ(got->group, c.expected->group) << c.what;
    EXPECT_EQ(got->zombie, c.expected->zombie) << c.what;
  }
}

TEST(ProcStatScan, ListsOurChildWithItsGroupAndAnUnreapedOneAsZombie) {
  auto child = start_child(shell("exit 3"));
  ASSERT_TRUE(child);
  std::optional<ProcStat> seen;
  // Scans until the child shows up as a zombie, for about five seconds. It stays one because this
  // test reaps it only at the end.
  for (int i = 0; i < 500 && !(seen && seen->zombie); ++i) {
    auto table = scan_proc_stat();
    ASSERT_TRUE(table) << table.error();
    // Forgets the row of the scan before, so that what is checked after the loop comes from the
    // latest scan.
    seen.reset();
    for (const auto& row : *table)
      if (row.pid == static_cast<std::uint32_t>(child->pid)) seen = row;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->zombie);
  EXPECT_EQ(seen->parent, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(seen->group, static_cast<std::uint32_t>(child->pid));
  EXPECT_GT(seen->start_time, 0u);
  ::waitpid(child->pid, nullptr, 0);
}

}  // namespace
}  // namespace bm::reliability
