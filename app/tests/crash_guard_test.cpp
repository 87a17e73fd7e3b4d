/*
 * Starts the built program as a crash guard beside throwaway child processes and judges it by its
 * exit code and by the files it leaves in a temporary data folder. GuardRun carries these process
 * tests: watch() starts a guard on a pid, the test then lets that process end or kills it, and
 * finish() collects the guard before its results are read. The later tests call the owner's side
 * directly: the command that starts a guard, the settings that turn it off, and the marker an
 * orderly end leaves behind. For the marker a forked child does the ending, so the test runner
 * survives.
 */
#include "crash_guard.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "launch_support.h"
#include "reliability/crash_guard.h"
#include "reliability/process.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/paths.h"

extern char** environ;

namespace bm::app {
namespace {

using testing_support::built_program;
using testing_support::read_text;

// Takes the words by value because argv needs writable pointers into them. The program is looked
// up in PATH, and the caller has to reap the returned pid with waitpid().
pid_t spawn(std::vector<std::string> command) {
  std::vector<char*> argv;
  for (auto& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// One guard watching one process, with a data folder of its own and a stand-in for
// the program it reopens that notes its arguments.
struct GuardRun {
  testing::TempDir data;
  // Built from data, so it has to stay below it: members are initialised in the order they are
  // declared.
  std::filesystem::path reopen = data / "reopen.sh";
  // Declared last, so destroyed first: a future from std::async waits for its task, which keeps
  // the data folder in place while a guard still runs.
  std::future<std::expected<reliability::WaitOutcome, std::string>> guard;

  GuardRun() {
    // The script joins its arguments with spaces and adds no newline, so the text can be compared
    // exactly. It finds its folder through the variable that watch() sets for the guard.
    std::ofstream(reopen) << "#!/bin/sh\nprintf '%s' \"$*\" > \"$BRINDLEMOR_HOME/reopened\"\n";
    std::filesystem::permissions(reopen, std::filesystem::perms::owner_all);
  }
  // Waits for the guard on another thread, because the test has to go on and end the watched
  // process meanwhile. The lambda copies the command, which is gone once this method returns.
  void watch(pid_t pid) {
    reliability::ChildCommand command;
    command.program = built_program().string();
    command.args = {"--crash-guard", std::to_string(pid), reopen.string()};
    // A data folder for each guard keeps the relaunch history and log of guards running side by
    // side apart.
    command.env_set = {{"BRINDLEMOR_HOME", data.path().string()}};
    guard = std::async(std::launch::async,
                       [command] { return reliability::wait_with_timeout(command, std::chrono::seconds(30), false); });
  }
  // Blocks until the guard has ended and gives its exit code, or -1 and a failed expectation when
  // there is none. Call it once for each watch(), since get() empties the future.
  int finish() {
    auto outcome = guard.get();
    EXPECT_TRUE(outcome && outcome->code);
    return outcome && outcome->code ? *outcome->code : -1;
  }
  // The stand-in runs detached from the guard: give it a moment to write.
  std::string reopened_with() {
    // Looks up to 50 times, 100 ms apart, so about five seconds at most, and stops as soon as the
    // file is there.
    for (int i = 0; i < 50 && !std::filesystem::exists(data / "reopened"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return std::filesystem::exists(data / "reopened") ? read_text(data / "reopened") : "(not reopened)";
  }
  std::string log() { return read_text(data / "logs" / "brindlemor.log"); }
};

TEST(CrashGuardProcess, ACrashIsReopenedACleanEndIsNotAndTheLimitHolds) {
  GuardRun crash, clean, limit;
  // Three relaunches within the last ten minutes: the fourth crash stays down.
  double now = reliability::now_unix_seconds();
  std::ofstream(limit.data / "crash-relaunches") << fmt::format("{}\n{}\n{}\n", now - 30, now - 20, now - 10);

  pid_t crashing = spawn({"sleep", "1000"});
  pid_t limited = spawn({"sleep", "1000"});
  // The shell takes the folder as $0 and writes its own pid there, the same marker an armed
  // orderly end leaves. The second of sleep lets the guard find the process still running.
  pid_t ending = spawn({"sh", "-c", "sleep 1; printf %s $$ > \"$0/clean-exit\"", clean.data.path().string()});
  crash.watch(crashing);
  limit.watch(limited);
  clean.watch(ending);
  // Gives the guards time to start watching before their processes are killed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ::kill(crashing, SIGKILL);
  ::kill(limited, SIGKILL);
  // A killed child keeps its pid as a zombie until its parent, here the test, reaps it. This has
  // to come before finish(), or a guard could go on seeing the pid.
  for (pid_t pid : {crashing, limited, ending}) ::waitpid(pid, nullptr, 0);

  EXPECT_EQ(crash.finish(), 0);
  EXPECT_EQ(crash.reopened_with(), "--relaunched-after-crash");
  EXPECT_NE(crash.log().find(
                fmt::format("relaunched after crash: pid {} ended without a clean exit (1 of 3 in 10 min)", crashing)),
            std::string::npos)
      << crash.log();
  // The relaunch is also written down, so it counts towards the limit at the next crash.
  EXPECT_EQ(reliability::recent_relaunches(crash.data.path(), reliability::now_unix_seconds()).size(), 1u);

  EXPECT_EQ(clean.finish(), 0);
  EXPECT_FALSE(std::filesystem::exists(clean.data / "clean-exit")) << "the guard takes the marker away";
  EXPECT_FALSE(std::filesystem::exists(clean.data / "crash-relaunches"));
  EXPECT_EQ(clean.log().find("crash guard"), std::string::npos) << clean.log();

  EXPECT_EQ(limit.finish(), 0);
  EXPECT_NE(limit.log().find(
                fmt::format("crash guard: pid {} crashed again; not reopening after 3 relaunches in 10 min", limited)),
            std::string::npos)
      << limit.log();
  // Absence is checked with a plain look, after both guards have ended, as reopened_with() would
  // spend its five seconds on each.
  EXPECT_FALSE(std::filesystem::exists(clean.data / "reopened"));
  EXPECT_FALSE(std::filesystem::exists(limit.data / "reopened"));
}

// Covers no pid, trailing letters, an empty word, a negative number and 99999999999, which is
// above 2147483647, the largest 32-bit pid. Each must end with code 2 and the usage line.
TEST(CrashGuardProcess, AMissingOrBadPidIsAUsageError) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--crash-guard"},
                                        {"--crash-guard", "12a"},
                                        {"--crash-guard", ""},
                                        {"--crash-guard", "-5"},
                                        {"--crash-guard", "99999999999"}}) {
    reliability::ChildCommand command;
    command.program = built_program().string();
    command.args = args;
    auto outcome = reliability::wait_with_timeout(command, std::chrono::seconds(10), false);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->code, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(outcome->stderr_bytes, "usage: --crash-guard <pid> [<app program>]\n");
  }
}

// The command is built but not run, so one-byte files will do. Alone, the program guards itself;
// with the companion file beside it, the companion runs and gets the program's path as a last
// argument, the one to reopen.
TEST(CrashGuardOwner, TheGuardRunsFromTheCompanionWhenItShipsBeside) {
  testing::TempDir bin;
  auto exe = bin / "brindlemor";
  std::ofstream(exe) << "x";
  EXPECT_EQ(crash_guard_command(exe, 77), (std::vector<std::string>{exe.string(), "--crash-guard", "77"}));
  std::filesystem::create_directory(bin / "brindlemor-zor");
  EXPECT_EQ(crash_guard_command(exe, 77), (std::vector<std::string>{exe.string(), "--crash-guard", "77"}))
      << "a folder is no companion";
  std::filesystem::remove(bin / "brindlemor-zor");
  std::ofstream(bin / "brindlemor-zor") << "x";
  EXPECT_EQ(crash_guard_command(exe, 77),
            (std::vector<std::string>{(bin / "brindlemor-zor").string(), "--crash-guard", "77", exe.string()}));
  EXPECT_EQ(crash_guard_command(bin / "brindlemor-zor", 77),
            (std::vector<std::string>{(bin / "brindlemor-zor").string(), "--crash-guard", "77"}))
      << "the companion never names itself";
}

// The switch counts as on unless it is unset, empty or "0". A data folder other than the default
// one under HOME also turns the guard off, so HOME is replaced first to make that default known.
TEST(CrashGuardOwner, TheSwitchAndATestHomeTurnTheGuardOff) {
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path().c_str());
  struct {
    const char* no_relaunch;
    const char* data_home;  // BRINDLEMOR_HOME
    bool off;
  } cases[] = {
      {nullptr, nullptr, false}, {"0", nullptr, false},  {"", nullptr, false},
      {"1", nullptr, true},      {"yes", nullptr, true}, {nullptr, "/somewhere/else", true},
      {nullptr, "", false},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv off("BRINDLEMOR_NO_CRASH_RELAUNCH", c.no_relaunch);
    testing::ScopedEnv data("BRINDLEMOR_HOME", c.data_home);
    EXPECT_EQ(crash_guard_turned_off(), c.off)
        << (c.no_relaunch ? c.no_relaunch : "unset") << " / " << (c.data_home ? c.data_home : "unset");
  }
  auto default_home = (home.path() / ".brindlemor").string();
  testing::ScopedEnv data("BRINDLEMOR_HOME", default_home.c_str());
  EXPECT_FALSE(crash_guard_turned_off()) << "the default folder named by hand is no test home";
}

// How a child process that armed (or not) the marker ends.
enum class End { exit_armed, quit_path_armed, abort_armed, exit_unarmed };

// Returns the child's pid to the parent, which must wait for it before looking for the marker. In
// the child each path ends the process; returning would leave a second test runner going on with
// the tests.
pid_t end_child(const std::filesystem::path& data, End end) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Arming comes after the fork, so the test runner itself stays unarmed.
    if (end != End::exit_unarmed) arm_clean_exit(data);
    if (end == End::quit_path_armed) {
      // _exit() runs no exit handlers, so this path has to write the marker itself first.
      mark_clean_exit_now();
      ::_exit(0);
    }
    // The default action makes the abort end the child whatever handler it inherited. An abort
    // skips the exit handlers too, so no marker is expected.
    if (end == End::abort_armed) {
      ::signal(SIGABRT, SIG_DFL);
      std::abort();
    }
    std::exit(0);
  }
  return pid;
}

TEST(CrashGuardOwner, OnlyAnArmedOrderlyEndLeavesTheMarker) {
  struct {
    End end;
    bool marked;
  } cases[] = {
      {End::exit_armed, true}, {End::quit_path_armed, true}, {End::abort_armed, false}, {End::exit_unarmed, false}};
  for (const auto& c : cases) {
    testing::TempDir data;
    pid_t pid = end_child(data.path(), c.end);
    // A failed fork gives -1, and waitpid() would take that as any child.
    ASSERT_GT(pid, 0);
    ::waitpid(pid, nullptr, 0);
    if (c.marked)
      EXPECT_EQ(read_text(data / "clean-exit"), std::to_string(pid)) << static_cast<int>(c.end);
    else
      EXPECT_FALSE(std::filesystem::exists(data / "clean-exit")) << static_cast<int>(c.end);
  }
}

}  // namespace
}  // namespace bm::app
