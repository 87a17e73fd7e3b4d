/*
 * Checks how simultaneous "git status" calls in one directory share a git process.
 * status_flight_key decides which calls are alike, and run_git then either joins the running
 * process, waits for the one after it, or runs directly when there is no key. The concurrent tests
 * start a first call on another thread and use wait_for_runs(1) to be sure it is under way before
 * they ask again. RecordingGit's run count then shows whether a process was shared.
 */
#include "git/status_flight.h"

#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "git/runner.h"
#include "git_fixture.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::git {
namespace {

using testing::Repo;

// Two calls may share output only if their keys are equal, so whatever can change the output must
// be part of the key. An empty key means the call takes no part in sharing.
TEST(StatusFlightKey, SharesOnlyEqualStatusCalls) {
  auto key = [](Args args, const char* dir = "/r") { return status_flight_key(args, dir); };
  EXPECT_EQ(key({"status", "--porcelain"}), key({"status", "--porcelain=v1"}));
  EXPECT_EQ(key({"status"}, "/r/"), key({"status"}, "/r"));
  // The lock option does not change what status prints, so it stays out of the key.
  EXPECT_EQ(key({"--no-optional-locks", "status"}), key({"status"}));
  // A "-c" setting can change the output, so it must keep the calls apart.
  EXPECT_NE(key({"-c", "a=b", "status"}), key({"status"}));
  EXPECT_NE(key({"status", "-s"}), key({"status"}));
  EXPECT_NE(key({"status"}, "/r"), key({"status"}, "/s"));
  // "-C" moves the directory away from the one passed in, so such a call gets no key.
  EXPECT_FALSE(key({"-C", "x", "status"}));
  EXPECT_FALSE(key({"log"}));
  // A "-c" with no value after it cannot be read as a setting and gives no key, instead of reading
  // past the end.
  EXPECT_FALSE(key({"-c"}));
  EXPECT_FALSE(key({}));
  EXPECT_TRUE(key({"-c", "x=y", "--no-optional-locks", "status"}));
}

using SlowGit = testing::RecordingGit;

// With --no-optional-locks a call may join a status that is already running; the next test drops
// that option and gets a different result.
TEST(StatusFlight, CallsThatMayShareARunningStatusGetItsOutput) {
  Repo repo;
  repo.write("new.txt", "x");
  SlowGit slow("0.5");
  Args args{"--no-optional-locks", "status", "--porcelain=v1"};
  auto first = std::async(std::launch::async, [&] { return run_git(args, repo.path()); });
  // Without this wait the second call could start before the first, or both could arrive together,
  // and the test would not prove joining.
  slow.wait_for_runs(1);
  GitOutput second = run_git(args, repo.path());
  GitOutput first_output = first.get();
  EXPECT_EQ(slow.runs(), 1u);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.stdout_text, "?? new.txt\n");
  EXPECT_EQ(second.stdout_text, first_output.stdout_text);
  // The count of 2 includes the caller that started the process.
  EXPECT_NE(
      testing::log_text().find("status in " + repo.path().string() + " shared by 2 caller(s) from one git process"),
      std::string::npos);
}

// Without --no-optional-locks a call does not take the output of a run that began before it asked.
// It waits, and callers waiting together share the next run.
TEST(StatusFlight, OtherCallsShareTheRunThatStartsAfterTheCurrentOne) {
  Repo repo;
  SlowGit slow("0.5");
  Args args{"status", "--porcelain"};
  auto first = std::async(std::launch::async, [&] { return run_git(args, repo.path()); });
  slow.wait_for_runs(1);
  // Both late calls have to arrive while the first run is still going; one that came during the
  // second run would need a third.
  auto second = std::async(std::launch::async, [&] { return run_git(args, repo.path()); });
  auto third = std::async(std::launch::async, [&] { return run_git(args, repo.path()); });
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);
  EXPECT_TRUE(third.get().ok);
  // The first run, and one shared by the two that asked while it ran.
  EXPECT_EQ(slow.runs(), 2u);
}

// A joined caller keeps its own time limit: 100 ms shows up as "0.1s" in the message, and giving
// up neither stops the running git nor starts another.
TEST(StatusFlight, AWaiterGivesUpAtItsLimit) {
  Repo repo;
  SlowGit slow("1");
  Args args{"--no-optional-locks", "status", "--porcelain"};
  auto first = std::async(std::launch::async, [&] { return run_git(args, repo.path()); });
  slow.wait_for_runs(1);
  GitOutput waiter = run_git_timed(args, repo.path(), std::chrono::milliseconds(100));
  EXPECT_FALSE(waiter.ok);
  EXPECT_EQ(waiter.stderr_text,
            "git status timed out after 0.1s waiting for the status already running in " + repo.path().string());
  // The first caller still gets its result after the waiter has left.
  EXPECT_TRUE(first.get().ok);
  EXPECT_EQ(slow.runs(), 1u);
}

// This call lacks the lock option, so it is queued to lead the next run. When its time is up it
// must give back that place, or later callers would wait for a leader that is gone.
TEST(StatusFlight, AQueuedLeaderGivesUpItsPlaceAtItsLimit) {
  Repo repo;
  SlowGit slow("1");
  Args args{"status", "--porcelain"};
  auto first = std::async(std::launch::async, [&] { return run_git(args, repo.path()); });
  slow.wait_for_runs(1);
  GitOutput queued = run_git_timed(args, repo.path(), std::chrono::milliseconds(100));
  EXPECT_FALSE(queued.ok);
  EXPECT_TRUE(queued.stderr_text.starts_with("git status timed out after 0.1s waiting"));
  EXPECT_TRUE(first.get().ok);
  // Nothing is left queued: the next call runs at once on its own.
  EXPECT_TRUE(run_git(args, repo.path()).ok);
  // Two runs are the first and the last call; the one that timed out never started git.
  EXPECT_EQ(slow.runs(), 2u);
}

TEST(StatusFlight, NonStatusCommandsRunDirectly) {
  Repo repo;
  SlowGit slow("0");
  // The empty result tells the caller to run the command itself, and the count of 1 below shows
  // that no process was started here.
  EXPECT_FALSE(git_status_flight({"log"}, repo.path(), std::nullopt));
  // "-C" has no key, so even this status goes straight to git.
  EXPECT_TRUE(run_git({"-C", ".", "status"}, repo.path()).ok);
  EXPECT_EQ(slow.runs(), 1u);
}

}  // namespace
}  // namespace bm::git
