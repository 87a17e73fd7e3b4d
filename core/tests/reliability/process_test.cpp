#include "reliability/process.h"

#include <gtest/gtest.h>
#include <optional>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <fstream>
#include <thread>

#include "reliability/process_list.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::reliability {
namespace {

ChildCommand shell(std::string script) {
  ChildCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", std::move(script)};
  return command;
}

// Gone or a zombie: either way it no longer runs.
bool process_ended(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(WaitWithTimeout, ReportsHowTheChildEnded) {
  struct {
    const char* script;
    std::optional<int> code;
    bool success;
    const char* out;
    const char* err;
  } cases[] = {
      {"exit 0", 0, true, "", ""},
      {"exit 3", 3, false, "", ""},
      {"printf 'a\\nb'; printf oops >&2", 0, true, "a\nb", "oops"},
      {"kill -9 $$", std::nullopt, false, "", ""},
  };
  for (const auto& c : cases) {
    auto outcome = wait_with_timeout(shell(c.script), std::chrono::seconds(20), true);
    ASSERT_TRUE(outcome) << c.script;
    EXPECT_EQ(outcome->code, c.code) << c.script;
    EXPECT_EQ(outcome->success, c.success) << c.script;
    EXPECT_FALSE(outcome->timed_out) << c.script;
    EXPECT_EQ(outcome->stdout_bytes, c.out) << c.script;
    EXPECT_EQ(outcome->stderr_bytes, c.err) << c.script;
  }
}

TEST(WaitWithTimeout, EndsTheWholeProcessGroupWhenTheLimitPasses) {
  // The grandchild prints its pid and would outlive its parent without the group kill.
  auto outcome = wait_with_timeout(shell("sleep 30 & echo $!; wait"), std::chrono::milliseconds(100), false);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_FALSE(outcome->success);
  EXPECT_FALSE(outcome->code.has_value());
  pid_t grandchild = std::stoi(outcome->stdout_bytes);
  EXPECT_TRUE(process_ended(grandchild));
}

TEST(WaitWithTimeout, KillsAChildThatIgnoresTerm) {
  auto outcome = wait_with_timeout(shell("trap '' TERM; echo $$; while :; do sleep 1; done"),
                                   std::chrono::milliseconds(50), false);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_TRUE(process_ended(std::stoi(outcome->stdout_bytes)));
}

TEST(WaitWithTimeout, AZeroLimitEndsARunningChild) {
  auto outcome = wait_with_timeout(shell("sleep 30"), std::chrono::nanoseconds::zero(), false);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->timed_out);
}

TEST(WaitWithTimeout, DoesNotWaitForAGrandchildHoldingThePipe) {
  auto outcome = wait_with_timeout(shell("sleep 30 & echo started"), std::chrono::seconds(60), false);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_TRUE(outcome->success);
  EXPECT_EQ(outcome->stdout_bytes, "started\n");
}

TEST(WaitWithTimeout, RunsInTheFolderWithTheEnvironmentChanges) {
  testing::TempDir dir;
  ::setenv("BM_PROCESS_TEST_DROP", "x", 1);
  ChildCommand command = shell("pwd; echo \"$BM_PROCESS_TEST_SET:${BM_PROCESS_TEST_DROP-unset}\"; cat");
  command.cwd = dir.path();
  command.env_set = {{"BM_PROCESS_TEST_SET", "yes"}};
  command.env_remove = {"BM_PROCESS_TEST_DROP"};
  auto outcome = wait_with_timeout(command, std::chrono::seconds(20), false);
  ::unsetenv("BM_PROCESS_TEST_DROP");
  ASSERT_TRUE(outcome);
  // Standard input is the null device, so cat ends at once.
  EXPECT_EQ(outcome->stdout_bytes, std::filesystem::canonical(dir.path()).string() + "\nyes:unset\n");
}

TEST(WaitWithTimeout, AProgramThatCannotStartGivesTheSystemError) {
  ChildCommand missing;
  missing.program = "/nonexistent/program";
  auto outcome = wait_with_timeout(missing, std::chrono::seconds(5), false);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "No such file or directory");

  ChildCommand bad_folder = shell("true");
  bad_folder.cwd = "/nonexistent/folder";
  auto in_bad_folder = run_to_end(bad_folder);
  ASSERT_FALSE(in_bad_folder);
  EXPECT_EQ(in_bad_folder.error(), "No such file or directory");

  // A bare name found nowhere on the child's PATH, and a file that is not executable, are
  // failed starts, never a child that "ran" and exited 127.
  ChildCommand unknown;
  unknown.program = "bm-no-such-program";
  auto not_found = wait_with_timeout(unknown, std::chrono::seconds(5), false);
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error(), "No such file or directory");
  testing::TempDir dir;
  std::ofstream(dir / "plain") << "#!/bin/sh\nexit 0\n";
  ChildCommand not_executable;
  not_executable.program = (dir / "plain").string();
  auto refused = start_child(not_executable);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Permission denied");
}

TEST(WaitWithInput, TheChildReadsTheWholeInputAndOneThatDoesNotReadEndsTheWriting) {
  // Far more than a pipe holds, with NUL bytes in it.
  std::string input(3 * 1024 * 1024, 'x');
  input[5] = '\0';
  auto counted = wait_with_input(shell("wc -c"), input, std::chrono::seconds(20), false);
  ASSERT_TRUE(counted);
  EXPECT_TRUE(counted->success);
  EXPECT_EQ(counted->stdout_bytes, std::to_string(input.size()) + "\n");

  auto copied = wait_with_input(shell("cat"), std::string("a\0b\n", 4), std::chrono::seconds(20), false);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->stdout_bytes, std::string("a\0b\n", 4));

  // The child leaves at once: the rest of the input is dropped and this process lives on.
  auto ignored = wait_with_input(shell("exit 4"), input, std::chrono::seconds(20), false);
  ASSERT_TRUE(ignored);
  EXPECT_EQ(ignored->code, 4);
  auto again = wait_with_input(shell("exit 0"), input, std::chrono::seconds(20), false);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->success);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the writers meet the closed pipes

  // An empty input is an input that ends at once.
  auto empty = wait_with_input(shell("wc -c"), "", std::chrono::seconds(20), false);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->stdout_bytes, "0\n");
}

// A folder holding an executable "git" (also in its "bin") that leaves a marker file.
void plant_fake_git(const std::filesystem::path& folder, const std::filesystem::path& marker) {
  for (const auto& at : {folder / "git", folder / "bin" / "git"}) {
    testing::write_file(at, "#!/bin/sh\necho ran > '" + marker.string() + "'\necho fake git\n");
    std::filesystem::permissions(at, std::filesystem::perms::owner_all);
  }
}

// Changes the process's folder for a scope.
struct InFolder {
  explicit InFolder(const std::filesystem::path& folder) : before(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(before); }
  std::filesystem::path before;
};

TEST(WaitWithTimeout, NeverRunsAProgramFromARelativeOrEmptyPathEntry) {
  testing::TempDir dir;
  // Both our folder and the child's hold a "git"; neither may run.
  plant_fake_git(dir / "ours", dir / "ours-ran");
  plant_fake_git(dir / "child", dir / "child-ran");
  InFolder here(dir / "ours");
  struct {
    const char* path;
    bool starts;  // an absolute folder of the PATH holds the real git
  } cases[] = {
      {".:/usr/bin:/bin", true},
      {"bin:/usr/bin:/bin", true},
      {":/usr/bin:/bin", true},
      {"/usr/bin:/bin:.", true},
      {".", false},
      {"bin:", false},
  };
  for (const auto& c : cases) {
    ChildCommand command;
    command.program = "git";
    command.args = {"--version"};
    command.cwd = dir / "child";
    command.env_set = {{"PATH", c.path}};
    auto outcome = wait_with_timeout(command, std::chrono::seconds(20), false);
    EXPECT_FALSE(std::filesystem::exists(dir / "ours-ran")) << c.path;
    EXPECT_FALSE(std::filesystem::exists(dir / "child-ran")) << c.path;
    if (c.starts) {
      ASSERT_TRUE(outcome) << c.path << ": " << outcome.error();
      EXPECT_TRUE(outcome->stdout_bytes.starts_with("git version")) << c.path << ": " << outcome->stdout_bytes;
    } else {
      ASSERT_FALSE(outcome) << c.path << ": " << outcome->stdout_bytes;
      EXPECT_EQ(outcome.error(), "No such file or directory");
    }
  }
}

TEST(FindProgram, SearchesOnlyAbsoluteFolders) {
  testing::TempDir dir;
  plant_fake_git(dir.path(), dir / "ran");
  InFolder here(dir.path());
  std::string abs = dir.path().string();
  struct {
    std::string program;
    std::string path;
    std::optional<std::string> found;
  } cases[] = {
      {"git", abs, abs + "/git"},
      {"git", ".:" + abs + "/bin", abs + "/bin/git"},
      {"git", "bin:" + abs, abs + "/git"},
      {"git", ".", std::nullopt},
      {"git", "", std::nullopt},
      {"git", "::", std::nullopt},
      {"bin", abs, std::nullopt},  // a folder is no program
      {"./git", "", "./git"},      // a name with a slash is taken as given
      {"", abs, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_program(c.program, c.path), c.found) << c.program << " in " << c.path;
}

TEST(RunToEnd, ReadsEverythingAndReapsTheChild) {
  auto outcome = run_to_end(shell("head -c 300000 /dev/zero; exit 4"));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->stdout_bytes.size(), 300000u);
  EXPECT_EQ(outcome->code, 4);
}

TEST(ProcessOwnerOfTheStarter, HoldsTheChildWhileItRuns) {
  auto owner = new_owner();
  std::atomic<bool> seen{false}, stop{false};
  std::thread watcher([&] {
    while (!stop) {
      if (!owner->pids().empty()) seen = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  {
    ProcessOwner::Scope scope(owner);
    auto outcome = wait_with_timeout(shell("sleep 0.3"), std::chrono::seconds(20), false);
    ASSERT_TRUE(outcome);
  }
  stop = true;
  watcher.join();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(owner->pids().empty());
  // Without an owner on the thread nothing is registered.
  EXPECT_TRUE(register_pid(12345).empty());
}

// A daemon gets a session of its own (so our terminal's hangup never reaches it) and
// still leads its own group; an ordinary child only gets the group, in our session. Both
// are in place by the time the start returns, so a signal to the group at once finds it.
TEST(StartChild, ANewSessionOrAGroupInOurs) {
  for (bool new_session : {false, true}) {
    for (int round = 0; round < 20; ++round) {
      ChildCommand command = shell("sleep 5");
      command.stdout_mode = command.stderr_mode = ChildCommand::Output::null;
      command.new_session = new_session;
      auto started = start_child(command);
      ASSERT_TRUE(started) << started.error();
      pid_t pid = started->pid;
      EXPECT_EQ(::getpgid(pid), pid) << "new_session=" << new_session;
      EXPECT_EQ(::getsid(pid), new_session ? pid : ::getsid(0)) << "new_session=" << new_session;
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
}

// A descriptor we opened without close-on-exec never reaches a child: ls of its own
// descriptors shows the three standard streams and the folder it is reading, nothing else.
TEST(StartChild, HandsOnlyTheStandardStreamsToTheChild) {
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  ChildCommand command;
  command.program = "ls";
  command.args = {"/proc/self/fd"};
  auto outcome = wait_with_timeout(command, std::chrono::seconds(20), false);
  ::close(leaked);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->stdout_bytes, "0\n1\n2\n3\n");
}

// Signals we ignore or block on the starting thread are at their defaults in the child.
// (glibc's spawn leaves its own two internal signals, 32 and 33, ignored; nothing else.)
TEST(StartChild, GivesTheChildDefaultSignalsAndNoneBlocked) {
  struct sigaction ignore {}, saved_action {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR1, &ignore, &saved_action);
  sigset_t blocked, saved_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &saved_mask);
  ChildCommand command;
  command.program = "grep";
  command.args = {"-E", "^Sig(Blk|Ign)", "/proc/self/status"};
  auto outcome = wait_with_timeout(command, std::chrono::seconds(20), false);
  ::pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  ::sigaction(SIGUSR1, &saved_action, nullptr);
  ASSERT_TRUE(outcome) << outcome.error();
  unsigned long long blocked_bits = 0, ignored_bits = 0;
  ASSERT_EQ(std::sscanf(outcome->stdout_bytes.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked_bits, &ignored_bits), 2)
      << outcome->stdout_bytes;
  EXPECT_EQ(blocked_bits, 0u);
  EXPECT_EQ(ignored_bits & ~0x180000000ULL, 0u);
}

// Work that yields to the user's runs ten steps nicer than we do. The child reads its
// value only after its input arrives, which is written once the start has returned.
TEST(StartChild, ALowerPriorityChildRunsTenStepsNicer) {
  errno = 0;
  int ours = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  for (bool lower : {false, true}) {
    ChildCommand command = shell("read go; set -- $(cat /proc/$$/stat); echo ${19}");
    command.lower_priority = lower;
    auto outcome = wait_with_input(command, "go\n", std::chrono::seconds(20), false);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->stdout_bytes, std::to_string(lower ? std::min(ours + 10, 19) : ours) + "\n");
  }
}

TEST(CommandLineText, JoinsAndCutsAt300Characters) {
  ChildCommand command;
  command.program = "git";
  command.args = {"status", std::string(400, 'x')};
  std::string text = command_line_text(command);
  EXPECT_EQ(text.size(), 300u);
  EXPECT_TRUE(text.starts_with("git status xxx"));
}

// A reaper collects a child that ends by itself, and ends the group of one that outlives
// its limit: either way no zombie stays behind.
TEST(ReaperThread, CollectsTheChildAndEndsItsGroupPastTheLimit) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::chrono::seconds> limit;
  };
  for (const Case& c :
       {Case{{"-c", "exit 3"}, std::nullopt}, Case{{"-c", "sleep 60 & sleep 60"}, std::chrono::seconds(1)}}) {
    ChildCommand command;
    command.program = "/bin/sh";
    command.args = c.args;
    auto child = start_child(command);
    ASSERT_TRUE(child) << child.error();
    const pid_t pid = child->pid;
    ASSERT_TRUE(start_reaper_thread("test-reap", std::move(*child), c.limit));
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      gone = ::kill(pid, 0) != 0 && ::kill(-pid, 0) != 0;  // reaped, and no member of its group left
    }
    EXPECT_TRUE(gone) << c.args[1];
  }
}

// The listing names this very process with its group and the asked columns; without
// more columns it still reads every line.
TEST(ProcessList, NamesThisProcessWithTheAskedColumns) {
  auto with_name = list_processes(",comm=", std::chrono::seconds(20));
  ASSERT_TRUE(with_name.rows);
  EXPECT_FALSE(with_name.timed_out);
  auto self = std::find_if(with_name.rows->begin(), with_name.rows->end(),
                           [](const ListedProcess& row) { return row.pid == ::getpid(); });
  ASSERT_NE(self, with_name.rows->end());
  EXPECT_EQ(self->parent, ::getppid());
  EXPECT_EQ(self->group, ::getpgrp());
  std::string comm = bm::testing::read_existing("/proc/self/comm");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  EXPECT_EQ(self->field, comm);

  auto bare = list_processes("", std::chrono::seconds(20));
  ASSERT_TRUE(bare.rows);
  EXPECT_TRUE(std::any_of(bare.rows->begin(), bare.rows->end(),
                          [](const ListedProcess& row) { return row.pid == ::getpid() && row.field.empty(); }));
}

}  // namespace
}  // namespace bm::reliability
