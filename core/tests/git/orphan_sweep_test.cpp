/*
 * Checks how end_orphan_processes ends the processes of a scan result, and what it logs on the
 * way. The scan is built by hand with found(), so the signals go to children the test forked
 * itself. Children that ignore SIGTERM force the second step, SIGKILL after the grace period, and
 * the two cases differ in whether the whole process group or the single process is signalled. The
 * last test covers an empty scan and a pid that no longer exists.
 */
#include "git/orphan_sweep.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include "process_fixture.h"
#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::git {
namespace {

using std::chrono::milliseconds;

// The count 42 and the fixed name and reason have no meaning of their own; they come back in the
// expected log lines.
OrphanScan found(std::initializer_list<pid_t> pids) {
  OrphanScan scan;
  scan.seen = 42;
  for (pid_t pid : pids) scan.found.push_back({static_cast<std::uint32_t>(pid), "sleep", "its session folder is gone"});
  return scan;
}

TEST(OrphanSweep, AGroupLeaderThatIgnoresTerminationLosesItsWholeGroupAfterTheGrace) {
  bm::testing::TempDir dir("bm-orphans");
  // The fixture gives it a process group of its own, so its pid is also the group id that the log
  // names.
  testing::Spawned stubborn(dir.path(), {"sleep", "30"}, testing::Spawned::Term::ignored);
  bm::testing::LogSince log;
  auto swept = end_orphan_processes(found({stubborn.pid()}), milliseconds(200));
  EXPECT_EQ(swept.signalled, std::vector<std::uint32_t>{static_cast<std::uint32_t>(stubborn.pid())});
  // SIGKILL rather than SIGTERM shows that the second step was needed and taken.
  EXPECT_EQ(stubborn.end_signal(), SIGKILL);
  EXPECT_TRUE(log.has(fmt::format("ended pid {} (sleep): its session folder is gone; SIGTERM to its process group {}",
                                  stubborn.pid(), stubborn.pid())));
  // The grace period is named, not the time actually waited.
  EXPECT_TRUE(log.has(fmt::format("killed pid {} (SIGKILL to -{}): still there 200 ms after SIGTERM", stubborn.pid(),
                                  stubborn.pid())));
  EXPECT_TRUE(log.has("swept 1 orphaned process(es) of finished agent sessions (42 looked at) in "));
}

TEST(OrphanSweep, AProcessOfThisProgramsGroupIsSignalledAlone) {
  // No setpgid here: the child stays in the test's own group, where a signal to the group would
  // hit the test program too.
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGTERM, SIG_IGN);
    for (;;) ::pause();
  }
  // Let the child install its disposition before it is signalled.
  for (int i = 0; i < 100; ++i) {
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    std::string line;
    bool ignoring = false;
    // SigIgn is a hexadecimal mask in which signal n has bit n - 1. SIGTERM is 15, so bit 14
    // (0x4000) must be set; substr(7) skips the label and stoull the blank after it.
    while (std::getline(status, line))
      if (line.rfind("SigIgn:", 0) == 0) ignoring = std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1));
    if (ignoring) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  bm::testing::LogSince log;
  end_orphan_processes(found({child}), milliseconds(100));
  int status = 0;
  // The status must still be there to collect, so the sweep may not reap the child. The call
  // blocks until the child is dead.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(log.has(fmt::format("SIGTERM to it alone")));
  // A bare pid after "SIGKILL to" means the single process; the group case above has a minus sign
  // before it.
  EXPECT_TRUE(log.has(fmt::format("killed pid {} (SIGKILL to {}): still there 100 ms after SIGTERM", child, child)));
}

TEST(OrphanSweep, NothingFoundLogsNothingAndAFailedSignalIsNotWaitedFor) {
  bm::testing::LogSince quiet;
  auto none = end_orphan_processes(found({}), milliseconds(1'000));
  EXPECT_TRUE(none.signalled.empty());
  EXPECT_EQ(quiet.text(), "");

  pid_t gone = ::fork();
  // Once the child is reaped its pid names no process, so the signal to it fails.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  bm::testing::LogSince log;
  auto swept = end_orphan_processes(found({gone}), std::chrono::seconds(5));
  EXPECT_TRUE(swept.signalled.empty());
  EXPECT_TRUE(log.has(fmt::format("ended pid {} (sleep): its session folder is gone; SIGTERM to it alone failed", gone)));
  // The summary depends on what was signalled, not on what the scan found.
  EXPECT_FALSE(log.has("swept "));
}

}  // namespace
}  // namespace bm::git
