// Check commands run once through the real sh, and the failures that are the check's own.
#include "mission/checks/single_check.h"

#include "mission/checks/criteria_vet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "support/env.h"
#include "support/temp_dir.h"
#include "system/text.h"

namespace bm::mission::single_check {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives the checks a generous default limit, so that only tests about time need to name one.
CheckRun run(std::string_view command, const fs::path& folder, std::chrono::nanoseconds limit = 60s) {
  return run_check_once(command, folder.string(), limit, false);
}

TEST(SingleCheck, ARunKeepsItsExitAndItsOutputInOrder) {
  bm::testing::TempDir folder;
  CheckRun ok = run("exit 0", folder.path());
  EXPECT_TRUE(ok.passed());
  EXPECT_EQ(ok.exit, 0);
  EXPECT_FALSE(ok.timed_out);
  EXPECT_EQ(ok.output, "");
  EXPECT_EQ(mechanical_failure(ok), std::nullopt);

  // Standard output comes first, then standard error. A line feed is put between them only when
  // both have text and the first does not already end in one, so "a" and "b" give "a\nb" with or
  // without the printed line feed.
  struct {
    std::string command;
    std::string output;
  } joins[] = {
      {"printf a; printf b >&2; exit 3", "a\nb"},
      {"printf 'a\\n'; printf b >&2; exit 3", "a\nb"},
      {"printf b >&2; exit 3", "b"},
      {"printf a; exit 3", "a"},
  };
  for (const auto& j : joins) {
    CheckRun r = run(j.command, folder.path());
    EXPECT_EQ(r.output, j.output) << j.command;
    EXPECT_EQ(r.exit, 3);
    EXPECT_FALSE(r.passed());
  }

  // Only the last 700 characters are kept, counted as characters; a bad byte is U+FFFD.
  CheckRun noisy = run("i=0; while [ $i -lt 800 ]; do printf '\xea\xb0\x80'; i=$((i+1)); done; printf '\\377'",
                       folder.path());
  // The command prints 800 three-byte characters and one stray byte, 801 in all. The last 700 are
  // therefore 699 whole characters and the replacement for the bad byte; a cut made by bytes could
  // split a character at the front.
  EXPECT_EQ(system::utf8_char_count(noisy.output), 700u);
  EXPECT_TRUE(noisy.output.starts_with("\xea\xb0\x80"));
  EXPECT_TRUE(noisy.output.ends_with("\xef\xbf\xbd"));
}

TEST(SingleCheck, TheCheckRunsInItsFolderWithItsOwnEnvironment) {
  bm::testing::TempDir folder;
  CheckRun here = run("pwd; echo \"$BM_LINT_PROBE $NO_COLOR $GIT_TERMINAL_PROMPT $DEBIAN_FRONTEND\"; "
                      "echo \"[$FORCE_COLOR$GIT_DIR] $BM_WIN_LF_DONE\"",
                      folder.path());
  // pwd prints the path with symbolic links resolved, while BM_WIN_LF_DONE holds the folder as it
  // was passed in. The two differ where the temporary folder sits behind a link.
  const std::string real = fs::canonical(folder.path()).string();
  EXPECT_EQ(here.output, real + "\n1 1 0 noninteractive\n[] " + folder.path().string() + "\n");

  // A folder that is a file runs the check in the temporary folder.
  std::ofstream(folder.path() / "file") << "x";
  bm::testing::TempDir tmp;
  // The lambda confines the changed TMPDIR to this one run. The folder tmp is made before it, so
  // it does not depend on the change.
  CheckRun elsewhere = [&] {
    bm::testing::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    return run("pwd; echo $BM_WIN_LF_DONE", folder.path() / "file");
  }();
  EXPECT_EQ(elsewhere.output, fs::canonical(tmp.path()).string() + "\n" + tmp.path().string() + "\n");
}

TEST(SingleCheck, ATimedOutRunIsKilledAndNeverMechanical) {
  bm::testing::TempDir folder;
  // The output carries a phrase that would count as mechanical in a run that was not timed out, so
  // this shows that the timeout is decisive. The shell waits on a background child, so the limit
  // of 1 s passes long before the command could end.
  CheckRun slow = run("echo 'command not found'; sleep 30 & wait", folder.path(), 1s);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_EQ(slow.exit, std::nullopt);
  EXPECT_FALSE(slow.passed());
  EXPECT_EQ(mechanical_failure(slow), std::nullopt);
}

TEST(SingleCheck, TwoTreesRunAtTheSameMoment) {
  // Run one after the other, the first check would never see the second mark: it gives up after
  // 600 rounds of 0.1 s, about 60 s, and exits 1. That is under the 90 s limit, so the failure
  // would be an exit status and not a timeout.
  bm::testing::TempDir work, base;
  // Each side waits (up to 60 s) for the other's mark: only runs at once can both pass.
  const std::string command =
      "touch mark; other=$(basename \"$PWD\"); i=0; while [ $i -lt 600 ]; do "
      "[ -e \"$PEER_A/mark\" ] && [ -e \"$PEER_B/mark\" ] && { echo \"$other\"; exit 0; }; sleep 0.1; i=$((i+1)); "
      "done; exit 1";
  bm::testing::ScopedEnv a("PEER_A", work.path().c_str());
  bm::testing::ScopedEnv b_env("PEER_B", base.path().c_str());
  auto [w, b] = run_check_on_two_trees(command, work.path().string(), base.path().string(), 90s);
  EXPECT_TRUE(w.passed()) << w.output;
  EXPECT_TRUE(b.passed()) << b.output;
  // Each side prints the name of its own folder, which shows that the two results are not swapped.
  EXPECT_EQ(w.output, fs::canonical(work.path()).filename().string() + "\n");
  EXPECT_EQ(b.output, fs::canonical(base.path()).filename().string() + "\n");
}

// Exit 0 and timeouts are never mechanical. Status 127 is, unless the output says a file does not
// exist, since the work itself may have failed to supply it. Other failures need a known phrase,
// matched without regard to case; where two phrases occur, one reason is given, as in the row that
// holds both "syntax error" and "unknown option".
TEST(SingleCheck, MechanicalFailuresAreToldApartFromFailingWork) {
  // Meets the conditions of the vitest rule: no test ran, and the undefined name is upper case
  // between double underscores. The last three rows each break one of them.
  const std::string vitest = "  Tests  no tests\nReferenceError: __APP_VERSION__ is not defined\n";
  struct {
    CheckRun run;
    std::optional<std::string> reason;
  } cases[] = {
      {{"sh: 1: frob: command not found", 127, false},
       "exited with status 127: sh: 1: frob: command not found"},
      {{"", 127, false}, "exited with status 127"},
      {{"sh: 1: ./run.sh: No such file or directory", 127, false}, std::nullopt},
      {{"permission denied", 126, false}, "exited with status 126: permission denied"},
      {{"usage", 2, false}, "exited with status 2: usage"},
      {{"Error: Unexpected Argument 'b'", 1, false}, "error: unexpected argument: Error: Unexpected Argument 'b'"},
      {{"syntax error and unknown option", 1, false}, "syntax error: syntax error and unknown option"},
      {{"assertion failed: left == right", 1, false}, std::nullopt},
      {{"command not found", std::nullopt, false}, "command not found: command not found"},
      {{"command not found", 0, false}, std::nullopt},
      {{"command not found", std::nullopt, true}, std::nullopt},
      {{vitest, 1, false},
       "vitest ran no test: `ReferenceError: __APP_VERSION__ is not defined`, a vite `define` constant, so the run "
       "did not load the package's vite config (run vitest from inside that folder): " + vitest},
      // Tests did run: only the phrases count, and none is there.
      {{vitest + " Tests  2 passed\n", 1, false}, std::nullopt},
      {{"no tests\nReferenceError: __app_Version__ is not defined", 1, false}, std::nullopt},
      {{"no tests\nfailed tests\nReferenceError: __APP__ is not defined", 1, false}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mechanical_failure(c.run), c.reason) << c.run.output;

  // A real shell that cannot find the command.
  bm::testing::TempDir folder;
  CheckRun missing = run("no-such-tool-here --version", folder.path());
  EXPECT_EQ(missing.exit, 127);
  ASSERT_TRUE(mechanical_failure(missing).has_value());
  // Shells word this message differently, so only the part before the shell's own output is
  // compared.
  EXPECT_TRUE(mechanical_failure(missing)->starts_with("exited with status 127: ")) << missing.output;
  EXPECT_EQ(exit_text(missing.exit), "Some(127)");
  EXPECT_EQ(exit_text(std::nullopt), "None");
}

// What proves an old check broken before anything of it runs.
TEST(CheckProofs, SyntaxTestNamesAndMissingCommandsAreFoundInTheText) {
  EXPECT_NE(mission::shell_syntax_error("if then fi"), std::nullopt);
  EXPECT_EQ(mission::shell_syntax_error("echo ok | grep -q ok"), std::nullopt);
  // The value of -p is not taken for a test name, and what follows the bare -- is left out.
  EXPECT_EQ(mission::cargo_test_names("cargo test -p core alpha beta -- --nocapture"),
            (std::vector<std::string>{"alpha", "beta"}));
  // One name before -- is valid, and beta belongs to the test program's own arguments, so there is
  // nothing to report.
  EXPECT_EQ(mission::cargo_test_names("cargo test alpha -- beta"), std::nullopt);

  bm::testing::TempDir folder;
  // A file made this way has no execute permission. The case that runs ./here.sh still expects
  // nothing missing, so it is the file's existence that counts.
  std::ofstream(folder.path() / "here.sh") << "exit 0\n";
  // An empty command means that nothing is reported missing. Commands after && are looked at too,
  // and a leading assignment such as FOO=1 is not taken for the command.
  struct {
    std::string check;
    std::optional<std::string> command;
    bool is_path = false;
  } commands[] = {
      {"no-such-tool-here --version", "no-such-tool-here"},
      {"echo a && ./gone.sh", "./gone.sh", true},
      {"sh ./here.sh && ./here.sh", std::nullopt},
      {"cd sub && ./gone.sh", std::nullopt},  // another folder: not known here
      {"FOO=1 sh -c true", std::nullopt},
  };
  for (const auto& c : commands) {
    auto missing = mission::command_on_path(c.check, folder.path());
    EXPECT_EQ(missing ? std::optional(missing->command) : std::nullopt, c.command) << c.check;
    if (missing) {
      EXPECT_EQ(missing->is_path, c.is_path) << c.check;
    }
  }
  EXPECT_EQ(mission::lint_check_command("cargo test a b"),
            "`cargo test` takes one test name before `--`; run several names as several commands");
}

}  // namespace
}  // namespace bm::mission::single_check
