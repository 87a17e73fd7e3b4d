// Step processes as real children: their process groups, bounded output, stops with a
// grace period and clean-up of what they leave behind.
#include "workflow/step_process.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <unistd.h>

#include <thread>
#include <utility>
#include <vector>

#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "fixture.h"
#include "workflow/step_output.h"

namespace bm::workflow {
namespace {

using Clock = std::chrono::steady_clock;
using bm::testing::LogSince;

// Runs the script through /bin/sh, whatever the user's own shell is. The default folder / exists
// everywhere, so tests that do not care about the folder need no temporary one.
StepCommand shell(std::string script, const std::filesystem::path& folder = "/") {
  StepCommand command;
  command.args = {"/bin/sh", "-c", std::move(script)};
  command.folder = folder;
  return command;
}

// Has to happen before a test leaves a background process behind, because the two probes below
// reap such processes before they ask.
[[maybe_unused]] const bool kOrphansComeHere = (test::adopt_orphans(), true);

// An ended but unreaped process still answers signal 0, so without the reaping first this could
// stay true for a process that has finished.
bool alive(pid_t pid) {
  test::reap_orphans();
  return ::kill(pid, 0) == 0;
}
// True while at least one member of the group remains, even when the process that gave the group
// its number has ended.
bool group_alive(pid_t group) {
  test::reap_orphans();
  return ::kill(-group, 0) == 0;
}

TEST(StepProcess, CapturesBothStreamsInTheFolderGiven) {
  testing::TempDir dir;
  pid_t started = 0;
  auto command = shell("pwd; echo out; echo err >&2; echo again; exit 4", dir.path());
  command.started = [&](pid_t pid) { started = pid; };
  auto result = spawn_step_process(command);
  ASSERT_TRUE(result) << result.error();
  // Both streams arrive merged in the order written, with err between the two lines of stdout. The
  // path is made canonical because pwd in the new shell may print the folder with symbolic links
  // resolved.
  EXPECT_EQ(result->output, std::filesystem::canonical(dir.path()).string() + "\nout\nerr\nagain\n");
  EXPECT_EQ(result->exit_code, 4);
  EXPECT_FALSE(result->truncated);
  EXPECT_FALSE(result->stopped);
  EXPECT_FALSE(result->wait_error);
  EXPECT_GT(started, 1);
}

TEST(StepProcess, EnvironmentChangesComeAfterTheBuiltInOnes) {
  testing::ScopedEnv home("HOME", "/somewhere");
  // ${HOME-unset} yields the word only when the variable does not exist, not when it is empty, so
  // it tells removal from an empty value.
  auto command = shell(R"(echo "${HOME-unset}|$PYTHONIOENCODING|$AGY_CLI_DISABLE_AUTO_UPDATE|$EXTRA")");
  // An empty value removes the variable, a given value replaces the built-in one, and a value may
  // itself contain an equals sign.
  command.env = {{"HOME", ""}, {"PYTHONIOENCODING", "latin-1"}, {"EXTRA", "a=b"}};
  auto result = spawn_step_process(command);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->output, "unset|latin-1|true|a=b\n");

  // Without changes of its own, a step sees the built-in encoding and the inherited HOME.
  auto plain = spawn_step_process(shell(R"(echo "$PYTHONIOENCODING $HOME")"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->output, "utf-8 /somewhere\n");
}

TEST(StepProcess, ExitCodesOfSignalsAreOneHundredTwentyEightAndTheSignal) {
  // $$ is the shell itself, so it dies by the signal: 128 + 15 gives 143 for SIGTERM, and 128 + 9
  // gives 137 for SIGKILL.
  auto term = spawn_step_process(shell("kill -TERM $$"));
  ASSERT_TRUE(term);
  EXPECT_EQ(term->exit_code, 143);
  auto kill = spawn_step_process(shell("kill -KILL $$"));
  ASSERT_TRUE(kill);
  EXPECT_EQ(kill->exit_code, 137);
}

TEST(StepProcess, ABackgroundChildHoldingThePipeIsCleanedUpAfterTheExit) {
  testing::TempDir dir;
  LogSince log;
  auto began = Clock::now();
  pid_t group = 0;
  // The background sleep inherits the output pipe and would hold it open for 30 seconds, so a
  // runner that waited for the end of the pipe would take that long. Its process id is written to
  // a file for the check below.
  auto command = shell("sleep 30 & echo $! > " + (dir / "child").string() + "; echo hi");
  command.started = [&](pid_t pid) { group = pid; };
  auto result = spawn_step_process(command);
  ASSERT_TRUE(result) << result.error();
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(3)) << "the step ends at the command's exit";
  EXPECT_EQ(result->output, "hi\n");
  EXPECT_EQ(result->exit_code, 0);
  auto child = std::stoi(testing::read_existing(dir / "child"));
  // Allows up to a second, since a signalled process does not vanish at the same moment.
  for (int i = 0; i < 50 && alive(child); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(alive(child)) << "the leftover sleep was ended with its group";
  EXPECT_EQ(log.count(fmt::format("workflow: cleaned up leftover process group {} after step exit", group)), 1u)
      << log.text();
}

TEST(StepProcess, AStopThatIsIgnoredEndsInAKillAfterTheGrace) {
  std::vector<std::pair<bool, pid_t>> notices;
  auto command = shell("trap '' TERM; echo ready; while :; do sleep 0.05; done");
  command.grace = std::chrono::milliseconds(800);
  // The stop falls due 300 ms from now, which leaves the script time to set its trap and print
  // "ready" first.
  auto asked = Clock::now() + std::chrono::milliseconds(300);
  command.stop_requested = stop_at(asked);
  command.signal_notice = [&](bool killed, pid_t group) { notices.emplace_back(killed, group); };
  pid_t started = 0;
  command.started = [&](pid_t pid) { started = pid; };
  auto result = spawn_step_process(command);
  ASSERT_TRUE(result) << result.error();
  auto ended = Clock::now();
  EXPECT_TRUE(result->stopped);
  // SIGKILL ended it, hence 137. The heeded stop in the next test gives 143.
  EXPECT_EQ(result->exit_code, 137);
  EXPECT_EQ(result->output, "ready\n");
  EXPECT_GE(ended - asked, std::chrono::milliseconds(800)) << "SIGKILL waits for the grace";
  EXPECT_LT(ended - asked, std::chrono::milliseconds(2500));
  ASSERT_EQ(notices.size(), 2u);
  // The first notice is for the polite request and the second for the kill. Both name the pid
  // given to started, which shows that the child leads a group with its own number.
  EXPECT_EQ(notices[0], std::make_pair(false, started));
  EXPECT_EQ(notices[1], std::make_pair(true, started));
  EXPECT_FALSE(group_alive(started)) << "nothing of the group is left";
}

TEST(StepProcess, AStopThatIsHeededNeedsNoKill) {
  std::vector<bool> notices;
  auto command = shell("echo up; sleep 30");
  command.stop_requested = stop_at(Clock::now() + std::chrono::milliseconds(200));
  command.signal_notice = [&](bool killed, pid_t) { notices.push_back(killed); };
  auto result = spawn_step_process(command);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->stopped);
  EXPECT_EQ(result->exit_code, 143);
  // A single notice with false: the request was enough, so the kill never followed.
  EXPECT_EQ(notices, std::vector<bool>{false});
}

TEST(StepProcess, OutputIsBoundAndEndsWithTheLastBytes) {
  auto result = spawn_step_process(shell("head -c 200000 /dev/zero | tr '\\0' a; echo; echo END"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->truncated);
  // The size may lie between the kept amount and the bound, so only the range is checked; what
  // must hold exactly is that the last bytes written are there.
  EXPECT_LE(result->output.size(), kStepOutputBound);
  EXPECT_GE(result->output.size(), kStepOutputKept);
  EXPECT_TRUE(result->output.ends_with("aaa\nEND\n"));

  // 131072 bytes equals kStepOutputBound, so this is the largest output that is not cut.
  auto small = spawn_step_process(shell("head -c 131072 /dev/zero | tr '\\0' b"));
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->truncated) << "exactly the bound is kept whole";
  EXPECT_EQ(small->output.size(), kStepOutputBound);
}

TEST(StepProcess, AnOutputFileIsFollowedFromItsStartEvenWhenItComesLate) {
  testing::TempDir dir;
  auto out = dir / "1.step1.out";
  // The file appears only after 0.2 s and grows again 0.1 s later. With output_file set, what the
  // command prints to its own stdout is not part of the result.
  auto command = shell("echo not captured; sleep 0.2; echo first > " + out.string() + "; sleep 0.1; echo second >> " +
                       out.string());
  command.output_file = out;
  auto result = spawn_step_process(command);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->output, "first\nsecond\n");
  EXPECT_EQ(result->exit_code, 0);
}

TEST(StepProcess, AProgramThatCannotStartIsAnError) {
  StepCommand command;
  command.args = {"/nonexistent/program"};
  command.folder = "/";
  bool called = false;
  command.started = [&](pid_t) { called = true; };
  auto result = spawn_step_process(command);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
  // The callback is for processes that really started, so a failed start must not report a pid.
  EXPECT_FALSE(called);
  // A command without arguments names no program and is an error as well.
  EXPECT_FALSE(spawn_step_process(StepCommand{}));
}

// A bare name, an empty value and an unset variable all fall back to /bin/sh.
TEST(UserShell, OnlyAnAbsoluteShellIsTaken) {
  struct {
    const char* shell;  // nullptr: unset
    const char* want;
  } cases[] = {{"/bin/bash", "/bin/bash"}, {"zsh", "/bin/sh"}, {"", "/bin/sh"}, {nullptr, "/bin/sh"}};
  for (const auto& c : cases) {
    testing::ScopedEnv shell_env("SHELL", c.shell);
    EXPECT_EQ(user_shell(), c.want) << (c.shell ? c.shell : "unset");
  }
}

TEST(OutputTail, CutsAtACharacterBoundary) {
  // A three-byte character straddles the cut point 70,000 - 65,536 = 4,464.
  std::string text(4463, 'x');
  text += "한";  // bytes 4463..4465
  text += std::string(70000 - text.size(), 'y');
  // The text is longer than 65,536 bytes, so it is cut, and the flag becomes true although false
  // was passed in.
  auto [tail, cut] = keep_output_tail(text, false);
  EXPECT_TRUE(cut);
  // The cut at 4,464 lands inside the character, so the tail skips its remaining two bytes and
  // starts at 4,466: 70,000 - 4,466 = 65,534.
  EXPECT_EQ(tail.size(), 65534u) << "starts at the next character";
  EXPECT_EQ(tail, std::string(65534, 'y'));

  auto [whole, kept] = keep_output_tail("short\xff", true);
  // A byte that is not valid UTF-8 is replaced by U+FFFD, which takes three bytes.
  EXPECT_EQ(whole, "short\xEF\xBF\xBD");
  EXPECT_TRUE(kept) << "the given flag is passed on";
}

TEST(OutputTail, ReadsAtMostTheBoundFromTheEndOfAFile) {
  testing::TempDir dir;
  testing::write_file(dir / "small", "abc");
  EXPECT_EQ(read_output_file_tail(dir / "small"), "abc");
  std::string big(200000, 'a');
  big += "tail";
  testing::write_file(dir / "big", big);
  auto tail = read_output_file_tail(dir / "big");
  // The file has 200,004 bytes and only the last 131,072 come back. This limit is larger than the
  // one keep_output_tail cuts to.
  EXPECT_EQ(tail.size(), kStepOutputBound);
  EXPECT_TRUE(tail.ends_with("atail"));
  // A missing file reads as empty, not as an error, so a step that wrote nothing needs no special
  // case.
  EXPECT_EQ(read_output_file_tail(dir / "missing"), "");
}

TEST(DelayedGroupKill, KillsAHelperGroupThreeSecondsLater) {
  StepCommand helper = shell("sleep 30");
  pid_t group = 0;
  helper.started = [&](pid_t pid) { group = pid; };
  // The stop question is used as a hook that runs while the process is being waited for. It orders
  // the delayed kill once, as soon as the group is known, and answers false, so the runner never
  // stops the step itself.
  helper.stop_requested = [&] {
    static bool asked = false;
    if (group > 0 && !asked) {
      asked = true;
      delayed_group_kill(group);
    }
    return false;
  };
  auto began = Clock::now();
  auto result = spawn_step_process(helper);
  ASSERT_TRUE(result);
  // The sleep would last 30 seconds, so 137 can only come from the delayed SIGKILL.
  EXPECT_EQ(result->exit_code, 137);
  // Slightly under three seconds, to allow for timer slack.
  EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(2900));

  auto before = Clock::now();
  delayed_group_kill(::getpid());  // our own group is never killed
  delayed_group_kill(1);
  // Outlasts the three-second delay, so a kill wrongly sent to this process would arrive before
  // the final check is reached.
  std::this_thread::sleep_for(std::chrono::milliseconds(3300));
  EXPECT_GE(Clock::now() - before, std::chrono::seconds(3)) << "still here";
}

}  // namespace
}  // namespace bm::workflow
