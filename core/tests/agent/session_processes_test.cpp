// A session's processes: the host's pid file, the process tree from the real process
// table, and ending real processes that do or do not heed SIGTERM.
#include "agent/session_processes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "agent_test_support.h"
#include "host_test_util.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stand-in agent as a child of the test, in its own process group or in ours.
// It has written its pid file once it is ready for signals.
class Child {
 public:
  // The script lines come before pid-file, so something like ignoring signals is already in effect
  // when the file appears and the constructor returns.
  Child(const fs::path& ready, bool own_group, std::vector<std::string> script) {
    std::vector<std::string> argv{testing::fake_agent()};
    argv.insert(argv.end(), script.begin(), script.end());
    argv.push_back("pid-file " + ready.string());
    argv.push_back("wait");
    m_pid = ::fork();
    if (m_pid == 0) {
      // The group is set before the program is replaced, so it is in place by the time the pid
      // file exists.
      if (own_group) ::setpgid(0, 0);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      // execv needs a null pointer at the end. The other pointers refer to the strings in argv,
      // which must stay unchanged until the call.
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    // Waits up to 400 * 10 ms, or 4 seconds, and then goes on without reporting a failure.
    for (int i = 0; i < 400 && !fs::exists(ready); ++i) std::this_thread::sleep_for(10ms);
  }
  ~Child() {
    // waitpid gives 0 only while the child is still running. If a test has already reaped it the
    // result is -1, and no signal goes to a pid that may belong to another process by now.
    if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(m_pid); }

 private:
  pid_t m_pid = -1;
};

TEST(SessionProcesses, HostPidFileReadsOnlyAPlainNumber) {
  bm::testing::TempDir dir("bm-pid");
  // A leading plus and surrounding blanks are accepted. A minus, trailing letters and empty text
  // are not, nor is 4294967296, which is one more than 32 bits can hold.
  struct {
    const char* text;
    std::optional<std::uint32_t> pid;
  } cases[] = {{"1234\n", 1234}, {"+1234", 1234}, {"  77 \n", 77},   {"-5", {}},
               {"12a", {}},      {"", {}},        {"4294967296", {}}};
  for (const auto& c : cases) {
    testing::write_file(dir / "host.pid", c.text);
    EXPECT_EQ(read_host_pid(dir.path()), c.pid) << c.text;
  }
  fs::remove(dir / "host.pid");
  EXPECT_EQ(read_host_pid(dir.path()), std::nullopt);
}

TEST(SessionProcesses, TreeFollowsParentsOnceEach) {
  // Of the nine rows, "x 10" and "14" do not read as a pair and the second "11 10" repeats a pid,
  // which leaves 10, 11, 12, 13, 20 and 21.
  ProcessTable table = parse_ps_parent_map("  10     1\n 11 10\n12 11\n+13 10\nx 10\n14\n 20 21\n21 20\n11 10\n");
  EXPECT_EQ(table.size(), 6u);
  EXPECT_EQ(table.at(13), 10u);
  auto tree = process_tree_in(table, 10);
  ASSERT_EQ(tree.size(), 4u);
  // The root comes first in the result. The order of the rest is left open, so they are compared
  // as a set, with 12 found through its parent 11.
  EXPECT_EQ(tree.front(), 10u);
  EXPECT_EQ(std::set<std::uint32_t>(tree.begin(), tree.end()), (std::set<std::uint32_t>{10, 11, 12, 13}));
  // A loop in the table gives each pid once.
  auto loop = process_tree_in(table, 20);
  EXPECT_EQ(std::set<std::uint32_t>(loop.begin(), loop.end()), (std::set<std::uint32_t>{20, 21}));
  EXPECT_EQ(loop.size(), 2u);
  // Pids 0 and 1 give no tree. As the ancestor of other processes, pid 1 would otherwise put
  // nearly the whole system on the list.
  EXPECT_TRUE(process_tree(0).empty());
  EXPECT_TRUE(process_tree(1).empty());
}

TEST(SessionProcesses, TreeOfARealProcessHoldsItsChildren) {
  bm::testing::TempDir dir("bm-tree");
  // A shell with two children of its own.
  pid_t shell = ::fork();
  if (shell == 0) {
    ::execl("/bin/sh", "sh", "-c", "sleep 30 & sleep 30 & echo > \"$0\"; wait", (dir / "ready").c_str(), nullptr);
    ::_exit(127);
  }
  // The shell creates the file after starting both sleeps, so once it exists the children can be
  // found in the process table.
  for (int i = 0; i < 400 && !fs::exists(dir / "ready"); ++i) std::this_thread::sleep_for(10ms);
  auto tree = process_tree(static_cast<std::uint32_t>(shell));
  // The processes are killed before anything is asserted, so a failed check does not leave them
  // running.
  for (auto pid : tree) ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::waitpid(shell, nullptr, 0);
  // The three are the shell and its two sleeps.
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree.front(), static_cast<std::uint32_t>(shell));
}

TEST(SessionProcesses, WaitingForPids) {
  // With nothing to wait for the answer is true at once, and a pid of 0 counts as nothing.
  EXPECT_TRUE(wait_pids_gone({}, 0ns));
  EXPECT_TRUE(wait_pids_gone({0}, 0ns));
  bm::testing::TempDir dir("bm-wait");
  Child child(dir / "ready", true, {});
  // The child is still running, so the wait lasts its full 100 ms and then reports false.
  EXPECT_FALSE(wait_pids_gone({child.pid()}, 100ms));
  ::kill(static_cast<pid_t>(child.pid()), SIGTERM);
  // A finished child is reaped, so it counts as gone.
  EXPECT_TRUE(wait_pids_gone({child.pid()}, 10s));
}

TEST(SessionProcesses, AToolThatIgnoresSigtermGetsSigkill) {
  bm::testing::TempDir dir("bm-term");
  testing::LogWatch log;
  Child stubborn(dir / "a", true, {"ignore-signals"});
  // This child stays in the test's own process group, so signalling its group would hit the test
  // as well.
  Child polite(dir / "b", false, {});
  // The list also holds pid 1 and the test's own pid. That the test lives on to check the result
  // shows that its own pid was skipped.
  auto left =
      terminate_session_tree("S1", false, 0, {1, stubborn.pid(), polite.pid(), static_cast<std::uint32_t>(::getpid())});
  EXPECT_TRUE(left.empty());
  EXPECT_FALSE(testing::process_alive(static_cast<pid_t>(stubborn.pid())));
  EXPECT_FALSE(testing::process_alive(static_cast<pid_t>(polite.pid())));
  EXPECT_TRUE(
      log.has(fmt::format("S1: closing: SIGTERM sent to process group {} (pid {})", stubborn.pid(), stubborn.pid())));
  // Sharing this program's group, it is signalled alone.
  EXPECT_TRUE(log.has(fmt::format("S1: closing: SIGTERM sent to pid {}", polite.pid())));
  EXPECT_TRUE(log.has("S1: closing: still running 2000 ms after SIGTERM; sending SIGKILL"));
  EXPECT_TRUE(
      log.has(fmt::format("S1: closing: SIGKILL sent to process group {} (pid {})", stubborn.pid(), stubborn.pid())));
  // The newline keeps a longer pid that begins with 1 from matching.
  EXPECT_FALSE(log.has("SIGTERM sent to pid 1\n"));
}

TEST(SessionProcesses, TheHostIsEndedLastAndLeftoversAreKilled) {
  bm::testing::TempDir dir("bm-host");
  testing::LogWatch log;
  Child host(dir / "h", true, {});
  Child tool(dir / "t", true, {});
  // The host pid is given twice, as the host and in the list, and must still be treated as the
  // host alone.
  auto left = terminate_session_tree("S2", true, host.pid(), {host.pid(), tool.pid()});
  EXPECT_TRUE(left.empty());
  // Both children heed SIGTERM, so the wait ends without the second signal.
  EXPECT_FALSE(log.has("sending SIGKILL"));
  EXPECT_TRUE(log.has(fmt::format("S2: closing: SIGTERM sent to its host pid {} so the pty closes", host.pid())));
  // The form with "(pid ...)" is the one logged for a process group from the list, so its absence
  // shows the host was not signalled there.
  EXPECT_FALSE(log.has(fmt::format("(pid {})", host.pid())));

  Child leftover(dir / "l", true, {"ignore-signals"});
  // The child ignores SIGTERM, so its end shows that SIGKILL was used. The 0 is passed over.
  kill_leftover_processes("S3", {0, leftover.pid()});
  EXPECT_TRUE(wait_pids_gone({leftover.pid()}, 10s));
  EXPECT_TRUE(log.has(fmt::format("S3: ended process group {} of pid {} still running after the host went",
                                  leftover.pid(), leftover.pid())));
}

}  // namespace
}  // namespace bm::agent
