/*
 * Runs real shell commands through the probe runner and checks the exit code, the captured output
 * and the limits on time, size and open pipes. Several tests measure elapsed time, so their bounds
 * leave slack on both sides. The time limit, the start counter and the scan scope outlive a single
 * call, so tests restore them or compare against an earlier value.
 */
#include "bot/watch_command.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>

#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::bot {
namespace {

using Clock = std::chrono::steady_clock;

ChildResult run(const std::string& line, std::optional<std::filesystem::path> folder = std::nullopt,
                const ProbeEnvironment& env = {}) {
  return run_with_time_limit(line, folder, env);
}

// Signal 0 delivers nothing and only asks whether the process exists.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(ProbeRunner, ExitCodesAndOutputJoining) {
  EXPECT_EQ(run("exit 3"), (ChildResult{3, ""}));
  // The streams are joined with a newline between them: "out\n", then "\n", then "err\n". An empty
  // stream adds no separator, as the next case shows.
  EXPECT_EQ(run("echo out; echo err >&2"), (ChildResult{0, "out\n\nerr\n"}));
  EXPECT_EQ(run("echo only-err >&2; exit 1"), (ChildResult{1, "only-err\n"}));
  // A command ended by a signal has no exit code of its own and reports -1.
  EXPECT_EQ(run("kill -9 $$").exit_code, -1);
  EXPECT_EQ(run("printf 'a\\nb'").output, "a\nb");  // nothing is trimmed
}

TEST(ProbeRunner, FolderAndEnvironment) {
  bm::testing::TempDir dir("bm-probe");
  EXPECT_EQ(run("pwd", dir.path()).output, dir.path().string() + "\n");
  auto here = std::filesystem::current_path().string() + "\n";
  // A folder that does not exist falls back to the current one instead of failing the probe.
  EXPECT_EQ(run("pwd", dir / "missing").output, here);
  EXPECT_EQ(run("printf %s \"$A:$B\"", std::nullopt, {{"A", "1"}, {"B", ""}}).output, "1:");
  EXPECT_EQ(run("printf %s \"$PATH\"", std::nullopt, {{"Path", "ignored"}, {"PATH", "/usr/bin:/bin"}}).output,
            "/usr/bin:/bin");
  std::string own = run("printf %s \"$PATH\"").output;
  EXPECT_NE(own.find("/usr/bin"), std::string::npos) << own;
}

TEST(ProbeRunner, OutputIsBoundedPerStreamAndMustBeUtf8) {
  // The writer may or may not see the closed pipe before it ends; only the capture counts.
  auto big = run("head -c 100000 /dev/zero | tr '\\0' x");
  EXPECT_EQ(big.output, std::string(65536, 'x'));
  // 65,535 ASCII bytes then a two-byte letter: the 65,536th byte cuts it in half.
  auto cut = run("head -c 65535 /dev/zero | tr '\\0' x; printf '\\303\\251'; echo tail >&2");
  // Half a letter makes the captured stdout invalid UTF-8, so that whole stream is dropped while
  // stderr survives.
  EXPECT_EQ(cut.output, "tail\n");
  // A writer that never stops gets a broken pipe once the bound is read.
  auto endless = run("yes");
  EXPECT_EQ(endless.output.size(), 65536u);
}

TEST(ProbeRunner, TimeLimitKillsTheWholeGroup) {
  EXPECT_EQ(kProbeTimeLimit, std::chrono::seconds(60));
  bm::testing::TempDir dir("bm-probe");
  set_probe_time_limit_for_tests(std::chrono::milliseconds(1000));
  bm::testing::LogSince log;
  auto started = Clock::now();
  auto result = run(fmt::format("sleep 120 & echo $! > {}/pid; echo begun; wait", dir.path().string()));
  auto took = Clock::now() - started;
  // Restored before the first check, so that a failing one cannot leave the short limit to later
  // tests.
  set_probe_time_limit_for_tests(kProbeTimeLimit);
  EXPECT_EQ(result.exit_code, -1);
  EXPECT_EQ(result.output, "begun\n");
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_TRUE(log.has("probe stopped after 1s")) << log.text();
  pid_t grandchild = std::stoi(bm::testing::read_text(dir / "pid"));
  // The killed process may linger for a moment, so it is polled for up to 100 times 20 ms, about
  // two seconds.
  for (int i = 0; i < 100 && process_alive(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(process_alive(grandchild)) << "the background sleep of the probe's group outlived the kill";
}

TEST(ProbeRunner, PipesHeldOpenByABackgroundChildDelayTwoSecondsAtMost) {
  bm::testing::LogSince log;
  auto started = Clock::now();
  // The background sleep inherits stdout and stderr, which keeps both pipes open after the shell
  // has ended. The runner gives up on them after about two seconds, and "word" is lost with them.
  auto result = run("sleep 4 & echo word");
  auto took = Clock::now() - started;
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(6));
  EXPECT_TRUE(log.has("probe still had 2 open output pipe(s) after exit")) << log.text();
}

TEST(ProbeRunner, OneStartPerCommandLineWithinAScanScope) {
  bm::testing::TempDir dir("bm-probe");
  // Each real run appends a line and prints the new count, so a repeated "1" proves that the
  // remembered result was used.
  std::string line = fmt::format("echo x >> {}/count; wc -l < {}/count", dir.path().string(), dir.path().string());
  auto before = probe_start_count();
  begin_scan_scope();
  EXPECT_EQ(run(line).output, "1\n");
  EXPECT_EQ(run(line, dir.path()).output, "1\n");  // the key is the line alone
  begin_scan_scope();
  end_scan_scope();  // an inner scope ending keeps the memo
  EXPECT_EQ(run(line).output, "1\n");
  end_scan_scope();
  EXPECT_EQ(probe_start_count() - before, 1u);
  EXPECT_EQ(run(line).output, "2\n");
  EXPECT_EQ(run(line).output, "3\n");  // outside a scope every call runs
  EXPECT_EQ(probe_start_count() - before, 3u);
}

}  // namespace
}  // namespace bm::bot
