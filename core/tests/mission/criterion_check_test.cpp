/*
 * Runs real shell commands through run_criterion_check and compares the outcome and the log with
 * what a grader should see. The fixture's check() fixes the mission as 12 and the criterion as 3,
 * which is why the expected log lines begin with "12 check of criterion 3". The first tests cover
 * plain results, the next ones each way a run can be stopped: time limit, stall watch, cancel
 * flags and a cut of the owning grading. The CheckTexts and CheckProcesses tests call the helper
 * functions directly with fixed input and start no check. The process tests need Linux, since they
 * read /proc.
 */
#include "mission/checks/criterion_check.h"

#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

#include <fstream>
#include <thread>

#include "reliability/grading_owner.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/host_load.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mission {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class CriterionCheck : public ::testing::Test {
 protected:
  // Blocks until the run has ended, so a test that has to act in the middle of a run does so from
  // a second thread. A folder set by the caller is kept, but the mission number is overwritten.
  CheckOutcome check(std::string command, CheckRun run = {}) {
    if (run.folder.empty()) run.folder = dir.path();
    run.mission = 12;
    hub::Criterion criterion;
    criterion.id = 3;
    criterion.check = std::move(command);
    return run_criterion_check(criterion, run);
  }
  bm::testing::TempDir dir{"bm-check"};
};

// A passing check reports no output even when it printed something, as "echo fine" shows. On
// failure stdout comes first and stderr after it: out, err, more printed in that order is reported
// as out, more, err. The last two cases each meet only half of the infrastructure condition, the
// INFRA line or status 75, and so stay ordinary failures without a detail. The "sh: 1:" wording is
// that of dash, so the test depends on which shell sh is.
TEST_F(CriterionCheck, RealCommandsComeBackAsTheirOutcomes) {
  struct Case {
    const char* command;
    bool passed;
    const char* output;
    const char* log;
  } cases[] = {
      {"", true, "", "12 check of criterion 3 passed in "},
      {"echo fine", true, "", "12 check of criterion 3 passed in "},
      {"echo out; echo err >&2; echo more; exit 3", false, "out\nmore\nerr", "12 check of criterion 3 failed in "},
      {"printf 'a\\r\\nb\\r\\n'; exit 1", false, "a\nb", "12 check of criterion 3 failed in "},
      {"kill -9 $$", false, "", "12 check of criterion 3 failed in "},
      {"no-such-program-bm", false, "sh: 1: no-such-program-bm: not found", "12 check of criterion 3 failed in "},
      {"echo 'INFRA: nothing'; exit 1", false, "INFRA: nothing", "12 check of criterion 3 failed in "},
      {"echo plain; exit 75", false, "plain", "12 check of criterion 3 failed in "},
  };
  // The expected log text stops before the duration, which differs from run to run.
  for (const auto& c : cases) {
    bm::testing::LogSince log;
    auto outcome = check(c.command);
    EXPECT_EQ(outcome.passed, c.passed) << c.command;
    EXPECT_EQ(outcome.output, c.output) << c.command;
    EXPECT_FALSE(outcome.detail) << c.command;
    EXPECT_EQ(outcome.criterion, 3);
    EXPECT_TRUE(log.has(c.log)) << c.command << "\n" << log.text();
  }
}

TEST_F(CriterionCheck, AnInfrastructureLineWithStatusSeventyFiveIsTheDetail) {
  bm::testing::LogSince log;
  // Both signs are present here: status 75 and a line that begins with INFRA: once its surrounding
  // spaces are gone. The detail is that line alone, without the "start" printed before it.
  auto outcome = check("echo start; echo '   INFRA: the disk is full  '; exit 75");
  EXPECT_FALSE(outcome.passed);
  EXPECT_EQ(outcome.detail, "INFRA: the disk is full");
  EXPECT_TRUE(log.has("12 check of criterion 3 could not start (infrastructure error) in "));
  EXPECT_TRUE(log.has("12 check of criterion 3 infrastructure error: INFRA: the disk is full"));
}

TEST_F(CriterionCheck, AFolderThatCannotBeEnteredIsAnInfrastructureError) {
  CheckRun run;
  // Setting the folder keeps check() from putting in the temporary one. The command itself would
  // succeed, so the failure can come only from entering the folder.
  run.folder = dir.path() / "missing";
  auto outcome = check("true", run);
  EXPECT_FALSE(outcome.passed);
  EXPECT_EQ(outcome.output, "The check could not start: No such file or directory");
  EXPECT_EQ(outcome.detail, "INFRA: the check could not start: No such file or directory");
  EXPECT_EQ(outcome.seconds, 0);
}

TEST_F(CriterionCheck, ATimeLimitStopsTheWholeGroup) {
  auto marker = dir.path() / "child.pid";
  CheckRun run;
  run.time_limit = seconds(1);
  bm::testing::LogSince log;
  // The endless loop burns CPU, so the run cannot pass for a quiet one and it is the time limit
  // that ends it. The sleep is started in the background to show that stopping the shell alone
  // would not be enough. Its pid lands in the temporary folder because the check runs there.
  auto outcome = check("sleep 30 & echo $! > child.pid; while :; do :; done", run);
  EXPECT_FALSE(outcome.passed);
  EXPECT_TRUE(outcome.output.ends_with("Stopped after 1 seconds.")) << outcome.output;
  EXPECT_TRUE(log.has(" (timed out)"));
  std::ifstream in(marker);
  pid_t background = 0;
  in >> background;
  // A missing or empty pid file leaves 0 here. Without this stop, the lookup in /proc would find
  // nothing and the test would pass without having looked at the child.
  ASSERT_GT(background, 1);
  std::string text = system::posix::read_file("/proc/" + std::to_string(background) + "/stat").value_or("");
  // The program name in a stat line stands in parentheses and may itself hold spaces or
  // parentheses, so the search goes for the last one. The state letter follows two places later:
  // in "4321 (sleep) Z 1" the parenthesis is at 11 and the Z at 13. A zombie counts as gone, since
  // it has ended and only waits to be reaped, and so does an empty text from a vanished process.
  auto close = text.rfind(')');
  bool running = close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
  EXPECT_FALSE(running) << "the check's background child must be gone: " << text;
}

TEST_F(CriterionCheck, AQuietCheckIsStoppedAsHungAfterTheStallLimit) {
  CheckRun run;
  run.stall_limit = milliseconds(400);
  bm::testing::LogSince log;
  // The line printed first has to survive in front of the stop message. The 0.4 s limit appears
  // there in whole seconds, hence "0 seconds".
  auto outcome = check("echo waiting; sleep 30", run);
  EXPECT_FALSE(outcome.passed);
  EXPECT_TRUE(outcome.output.starts_with("waiting\nStopped as hung: it printed nothing and used no CPU for 0 seconds"))
      << outcome.output;
  // The quiet time is rounded in the log line: 0.4 s to half a second gives 0 or 1.
  EXPECT_TRUE(log.has("12 check of criterion 3 printed nothing and used no CPU for ")) << log.text();
  EXPECT_TRUE(log.has("s: stopped as hung"));
  EXPECT_TRUE(log.has(" failed in "));
  EXPECT_TRUE(log.has(" (hung)"));
}

TEST_F(CriterionCheck, ASilentCheckThatKeepsUsingCpuIsNotHung) {
  CheckRun run;
  // ps reads CPU time in whole seconds, and a loaded machine gives the loop only part of a
  // core: the stall limit leaves room for the counter to tick over at least once.
  run.stall_limit = milliseconds(3500);
  // The loop runs for up to 8 s, more than twice the stall limit, without printing. timeout ends
  // it with a failing status, and the final exit 0 replaces that so the check can pass.
  auto outcome = check("timeout 8 sh -c 'while :; do :; done'; exit 0", run);
  EXPECT_TRUE(outcome.passed) << outcome.output;
}

TEST_F(CriterionCheck, OutputKeepsMakingProgressAgainstTheStallWatch) {
  CheckRun run;
  run.stall_limit = milliseconds(400);
  // Eight rounds of 0.15 s take about 1.2 s, three times the limit, yet each silence is shorter
  // than 0.4 s. The check passes only if new output starts the quiet time again.
  auto outcome = check("for i in 1 2 3 4 5 6 7 8; do echo $i; sleep 0.15; done", run);
  EXPECT_TRUE(outcome.passed) << outcome.output;
}

TEST_F(CriterionCheck, CancelFlagsStopBeforeOrDuringTheRun) {
  std::atomic<bool> prerun{true};
  std::atomic<bool> gate{false};
  CheckRun run;
  // The run holds pointers to the flags, so a change made later is seen during the run, and the
  // flags must outlive it.
  run.prerun_cancel = &prerun;
  run.gate_cancel = &gate;
  auto before = check("echo never", run);
  EXPECT_EQ(before.output, "Cancelled prerun check after worktree state changed.");
  EXPECT_EQ(before.seconds, 0);

  // The same CheckRun is used again, so a flag left raised would stop the second check before it
  // started.
  prerun = false;
  bm::testing::LogSince log;
  // check() blocks this thread, so the flag has to be raised from another one.
  std::thread raise([&] {
    std::this_thread::sleep_for(milliseconds(300));
    gate = true;
  });
  auto during = check("sleep 30", run);
  raise.join();
  EXPECT_FALSE(during.passed);
  EXPECT_EQ(during.output, "Cancelled gate check after mission criterion failure.");
  EXPECT_TRUE(log.has("12 check of criterion 3 cancelled in "));
  EXPECT_TRUE(log.has(" (mission criterion failed)"));
}

// The check is never handed the owner; it learns of the cut through the scope that is open on this
// thread. The detail marks the result as infrastructure, so it does not read as a failed
// criterion.
TEST_F(CriterionCheck, AGradingCutAsHungStartsNoCheck) {
  auto owner = std::make_shared<reliability::GradingOwner>();
  reliability::GradingOwner::Scope scope(owner);
  EXPECT_EQ(reliability::cut_owner(owner), 0u) << "nothing registered, nothing signalled";
  auto outcome = check("echo never");
  EXPECT_EQ(outcome.output, "Not run: the grading was cut as hung and runs again.");
  EXPECT_EQ(outcome.detail, "INFRA: the grading was cut as hung");
}

TEST_F(CriterionCheck, TheEnvironmentIsTheChecksOwn) {
  bm::testing::ScopedEnv git_dir("GIT_DIR", "/elsewhere");
  bm::testing::ScopedEnv color("FORCE_COLOR", "1");
  CheckRun run;
  run.mission_base = "main";
  run.extra_env = {{"BM_PREBUILD_DONE", "/tmp/done"}, {"BM_CHECK_CACHE", "on"}};
  // The form ${GIT_DIR-unset} prints "unset" only for a variable that does not exist, not for an
  // empty one, so the test proves removal. The command exits 1 because the output of a passing
  // check would be empty. BM_CHECK_CACHE comes out as off although extra_env says on, while
  // BM_PREBUILD_DONE passes through.
  auto outcome = check(
      "echo \"${NO_COLOR}|${GIT_DIR-unset}|${FORCE_COLOR-unset}|${BRINDLEMOR_MISSION_BASE}|${BM_PREBUILD_DONE}|"
      "${BM_CHECK_CACHE}|${GIT_TERMINAL_PROMPT}|${DEBIAN_FRONTEND}\"; exit 1",
      run);
  EXPECT_EQ(outcome.output, "1|unset|unset|main|/tmp/done|off|0|noninteractive");
}

TEST_F(CriterionCheck, BuildsRunWithAtMostFourJobsUnlessTheUserSetTheirOwn) {
  const std::string probe = "echo \"jobs=${CARGO_BUILD_JOBS-unset}\"; exit 1";
  {
    bm::testing::ScopedEnv unset("CARGO_BUILD_JOBS", nullptr);
    int cores = std::max(system::usable_processors(), 1);
    // With 2 usable processors the check sees 2 jobs, with 16 it sees 4.
    EXPECT_EQ(check(probe).output, "jobs=" + std::to_string(std::min(cores, 4)));
  }
  bm::testing::ScopedEnv own("CARGO_BUILD_JOBS", "7");
  EXPECT_EQ(check(probe).output, "jobs=7");
}

TEST_F(CriterionCheck, CuttingItsGradingEndsARunningCheckAndItsBackgroundChildren) {
  auto owner = reliability::new_owner();
  CheckOutcome outcome;
  std::thread grading([&] {
    // The scope is opened inside the thread because that is where the check runs.
    reliability::ProcessOwner::Scope scope(owner);
    outcome = check("sleep 100 & echo $! > child.pid; sleep 100");
  });
  // Waits up to 10 s (1000 times 10 ms) for both the registration and the pid file. A cut made
  // earlier could miss the background child, which is the point of the test.
  for (int i = 0; i < 1000 && (owner->pids().empty() || !std::filesystem::exists(dir / "child.pid")); ++i)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_EQ(owner->pids().size(), 1u) << "the check registered with its grading";
  pid_t group = owner->pids().front();
  // Only one pid is registered, so a count of at least 2 shows that the cut reaches further than
  // the shell itself.
  EXPECT_GE(reliability::cut_owner(owner), 2u);
  // The outcome is written by the other thread and may be read only after this join.
  grading.join();
  EXPECT_FALSE(outcome.passed);
  EXPECT_FALSE(outcome.output.ends_with("seconds.")) << "ended by the cut, not a limit: " << outcome.output;
  EXPECT_TRUE(owner->pids().empty());
  pid_t background = std::stoi(bm::testing::read_text(dir / "child.pid"));
  std::string text = system::posix::read_file("/proc/" + std::to_string(background) + "/stat").value_or("");
  auto close = text.rfind(')');
  bool running = close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
  EXPECT_FALSE(running) << "the check's background child of group " << group << " must be gone: " << text;
}

TEST_F(CriterionCheck, ABackgroundProcessHoldingAPipeCostsOnlyTheGrace) {
  bm::testing::ScopedEnv grace("BRINDLEMOR_CHECK_PIPE_GRACE_MS", " 300 ");
  bm::testing::LogSince log;
  // The background sleep sends its stdout to stderr, so after the shell exits it holds just the
  // stderr pipe, and the log counts 1. The run must end after the 300 ms grace and not wait out
  // the 3 s.
  auto outcome = check("sleep 3 >&2 & echo done");
  EXPECT_TRUE(outcome.passed);
  EXPECT_LT(outcome.seconds, 3);
  EXPECT_TRUE(log.has("12 check of criterion 3 still had 1 open output pipe(s) 0.3s after exit"));
}

TEST_F(CriterionCheck, LongOutputKeepsItsLastSevenHundredCharacters) {
  // A megabyte is far more than a pipe holds, so the command can finish only if its output is read
  // while it runs.
  auto outcome = check("yes 0123456789 | head -c 1000000; echo; echo ending >&2; exit 1");
  // The last 700 characters end with a line feed, which the trim takes off.
  EXPECT_EQ(system::utf8_char_count(outcome.output), 699u);
  EXPECT_TRUE(outcome.output.ends_with("\nending"));
}

TEST(CheckTexts, GitShAliasWrappersAreTakenOff) {
  bm::testing::TempDir dir("bm-alias");
  std::filesystem::create_directories(dir.path() / "scripts");
  // The unnamed stream closes at the end of this statement, so the script is on disk before the
  // cases look for it.
  std::ofstream(dir.path() / "scripts/check.sh") << "true\n";
  struct Case {
    const char* check;
    std::optional<std::string> becomes;
  } cases[] = {
      {"git -c alias.t='!sh' t -c 'make check'", "sh -c 'make check'"},
      {"git -c alias.t=!sh t scripts/check.sh", "sh scripts/check.sh"},
      {"git -c alias.t=!sh t make test", "make test"},
      {"  git  -c  \"alias.run=!sh\"  run  make  ", "make"},
      {"git -c alias.t=!sh other make test", std::nullopt},
      {"git -c alias.t=!bash t make test", std::nullopt},
      {"git -c alias.t=!sh t", std::nullopt},
      {"git -c alias.=!sh  make", std::nullopt},
      {"gitx -c alias.t=!sh t make", std::nullopt},
  };
  // The sh is kept when its argument is -c or a script that exists in the folder, as
  // scripts/check.sh does. Otherwise the words after the alias are the command and stand alone.
  // Nothing is returned when the called alias has another name, the shell is not sh, no command
  // follows, the alias name is empty or the program is not git.
  for (const auto& c : cases) EXPECT_EQ(without_git_sh_alias(c.check, dir.path()), c.becomes) << c.check;
}

TEST(CheckTexts, FailureLinesAndTails) {
  struct Case {
    const char* line;
    bool failure;
  } cases[] = {{"error[e0308]: mismatched types", true},
               {"test parse::works ... failed", false},
               {"thread 'main' panicked at src/lib.rs", false},
               {"---- parse stdout ----", false},
               {"src/assertions/mod.rs:4 changed", true},
               {"", false},
               {"test result: failed. 1 passed; 2 failed", false},
               {"p99 latency 30ms above budget", true}};
  // Test runner lines that only name or count failures are not failure lines. A path containing
  // "assertions" does not rule a line out.
  for (const auto& c : cases) EXPECT_EQ(is_failure_line(c.line), c.failure) << c.line;

  EXPECT_EQ(output_tail("  short  "), "short");
  // Of 710 characters the last 700 stay, so exactly the ten x fall away.
  EXPECT_EQ(output_tail(std::string(10, 'x') + std::string(700, 'y')), std::string(700, 'y'));
  EXPECT_EQ(process_base_name("/usr/bin/Cargo.EXE"), "cargo");
  EXPECT_EQ(process_base_name("C:\\rust\\rustc"), "rustc");
  EXPECT_EQ(check_infra_line(true, 75, "x\r\n  INFRA: gone\r\n"), "INFRA: gone");
  EXPECT_EQ(check_infra_line(true, 1, "INFRA: gone"), std::nullopt);
  EXPECT_EQ(check_infra_line(false, std::nullopt, "INFRA: gone"), std::nullopt);
}

TEST(CheckTexts, LimitsFromTheEnvironment) {
  struct Case {
    const char* value;
    std::chrono::nanoseconds grace;
  } cases[] = {{nullptr, seconds(2)}, {"abc", seconds(2)}, {"-5", seconds(2)},     {"+", seconds(2)},
               {" 500 ", milliseconds(500)}, {"+250", milliseconds(250)}, {"99999999999999999999999", seconds(2)}};
  for (const auto& c : cases) {
    bm::testing::ScopedEnv grace("BRINDLEMOR_CHECK_PIPE_GRACE_MS", c.value);
    bm::testing::ScopedEnv stall("BRINDLEMOR_CHECK_STALL_MS", c.value);
    EXPECT_EQ(check_pipe_grace(), c.grace) << (c.value ? c.value : "unset");
    // A grace of 2 s stands for "the default was used", and the stall default is then 180 s. A
    // valid value of 2000 therefore cannot join this table: it would give a stall limit of 2 s
    // where 180 s is expected.
    EXPECT_EQ(check_stall_limit(), c.grace == seconds(2) ? std::chrono::nanoseconds(seconds(180)) : c.grace);
  }
}

TEST(CheckProcesses, ACargoWaitingForAnotherBuildsLockIsNotHung) {
  // Each row holds pid, parent, group and program. Cargo 101 belongs to the check with root 100
  // and has no rustc below it, while cargo 200 belongs to somebody else's build, so 101 counts as
  // waiting.
  std::vector<reliability::ListedProcess> rows = {
      {100, 1, 100, "sh"}, {101, 100, 100, "/home/u/.cargo/bin/cargo"}, {200, 1, 200, "cargo"}, {300, 101, 300, "sleep"}};
  EXPECT_TRUE(cargo_waits_for_build_lock(rows, 100));
  rows.push_back({102, 101, 100, "rustc"});
  EXPECT_FALSE(cargo_waits_for_build_lock(rows, 100)) << "its own rustc runs: it builds";
  // Takes the rustc out again, so that the next answer depends on the renamed program alone.
  rows.pop_back();
  rows[2].field = "bash";
  EXPECT_FALSE(cargo_waits_for_build_lock(rows, 100)) << "no other build holds the lock";
  // Descendants in other groups still belong to the check.
  auto mine = check_processes_of(rows, 100);
  // The check owns 100, 101 and 300. The last is in group 300 but is reached through its parent
  // 101; 200 hangs under 1 and stays out.
  ASSERT_EQ(mine.size(), 3u);
  EXPECT_EQ(mine[2].pid, 300);
}

}  // namespace
}  // namespace bm::mission
