/*
 * Checks the pieces a single after-merge run is made of: choosing the shell, running a script with
 * a time limit, posting a comment on the mission's ticket, and deciding whether automatic tests
 * are on. The script tests run real shell scripts in a temporary repository and read everything
 * from the returned ScriptRun. The hub tests need only a data folder with a hub in it, and their
 * log checks compare counts from before and after a call.
 */
#include "mission/after_merge/after_merge_run.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <optional>

#include "after_merge_fixture.h"
#include "git/git_fixture.h"
#include "hub/hub_folders.h"
#include "hub/hub_issue.h"
#include "hub/record_caches.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/paths.h"
#include "test_names.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;


// SHELL is used only when it is a full path to a shell the code knows. fish has a full path but is
// not accepted, and a bare "bash" has no path, so both give /bin/sh. Each block limits its setting
// to one case.
TEST(ShellPrefix, KnownShellsAreUsedOthersFallBackToSh) {
  {
    bm::testing::ScopedEnv shell("SHELL", "/usr/bin/zsh");
    EXPECT_EQ(shell_command_prefix(), (std::vector<std::string>{"/usr/bin/zsh", "-l", "-c"}));
  }
  {
    bm::testing::ScopedEnv shell("SHELL", "/usr/bin/fish");
    EXPECT_EQ(shell_command_prefix(), (std::vector<std::string>{"/bin/sh", "-l", "-c"}));
  }
  {
    bm::testing::ScopedEnv shell("SHELL", "bash");
    EXPECT_EQ(shell_command_prefix(), (std::vector<std::string>{"/bin/sh", "-l", "-c"}));
  }
}

class ScriptRuns : public ::testing::Test {
 protected:
  git::testing::Repo repo{"after-merge"};
  std::vector<std::string> sh = {"/bin/sh", "-c"};
  void script(std::string_view name, std::string_view body) {
    write_file(repo / ".brindlemor" / std::string(name), body);
  }
  // Counts the run's temporary files still in the data folder. A folder that is missing or cannot
  // be read gives 0, since the error code ends the loop instead of throwing.
  std::size_t err_files() {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(system::data_dir() / "tmp", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with("bm-after-merge")) ++n;
    return n;
  }
};

// A script that runs and exits with 3 has not passed, but `error` stays empty: that field is for a
// program that could not be started. The last check makes sure the run took its temporary files
// away.
TEST_F(ScriptRuns, OutputExitCodeAndStandardErrorAreKeptApart) {
  script("s.sh", "echo one\necho two\necho oops >&2\nexit 3\n");
  ScriptRun run = run_after_merge_script(repo.path(), sh, "sh .brindlemor/s.sh", {}, std::chrono::seconds(20));
  EXPECT_EQ(run.stdout_text, "one\ntwo\n");
  EXPECT_EQ(run.stderr_text, "oops\n");
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_FALSE(run.passed);
  EXPECT_FALSE(run.timed_out);
  EXPECT_FALSE(run.error);
  EXPECT_EQ(err_files(), 0u);
}

// PYTHONIOENCODING is not among the variables passed in, yet the script must see utf-8 there. The
// value "a b" shows that a space does not split a variable. The checkout path is made canonical to
// match what `pwd` prints.
TEST_F(ScriptRuns, TheScriptRunsInTheCheckoutWithItsEnvironment) {
  script("env.sh", "pwd; echo \"$BRINDLEMOR_MERGED_MISSION|$PYTHONIOENCODING|$EXTRA\"\n");
  ScriptRun run = run_after_merge_script(repo.path(), sh, "sh .brindlemor/env.sh",
                                         {{"BRINDLEMOR_MERGED_MISSION", "12"}, {"EXTRA", "a b"}},
                                         std::chrono::seconds(20));
  EXPECT_TRUE(run.passed);
  EXPECT_EQ(run.stdout_text, fs::canonical(repo.path()).string() + "\n12|utf-8|a b\n");
}

// What was printed before the cut is kept, and there is no exit code because the script never
// finished by itself. The bound of 10 seconds lies well below the script's 30-second sleep, so a
// run that waited the sleep out would fail here.
TEST_F(ScriptRuns, AScriptPastItsLimitIsStopped) {
  script("slow.sh", "echo started\nsleep 30\n");
  ScriptRun run = run_after_merge_script(repo.path(), sh, "sh .brindlemor/slow.sh", {}, std::chrono::seconds(1));
  EXPECT_TRUE(run.timed_out);
  EXPECT_FALSE(run.exit_code);
  EXPECT_FALSE(run.passed);
  EXPECT_EQ(run.stdout_text, "started\n");
  EXPECT_LT(run.seconds, 10.0);
}

// The shell itself is missing, so there is neither an exit code nor a timeout to go by, and
// `error` is the only thing that tells the caller why.
TEST_F(ScriptRuns, AProgramThatCannotStartSaysWhy) {
  ScriptRun run = run_after_merge_script(repo.path(), {"/nonexistent/shell", "-c"}, "true", {},
                                         std::chrono::seconds(5));
  ASSERT_TRUE(run.error);
  EXPECT_FALSE(run.passed);
  EXPECT_FALSE(run.exit_code);
}

class AfterMergeHub : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"after-merge-hub"};
  fs::path hub = data.path() / "hub" / "shop-0a1b2c3d";
  // The caches outlive a single test within the process, so they are cleared before a new hub
  // folder is made.
  void SetUp() override {
    hub::reset_hub_caches_for_testing();
    ASSERT_TRUE(hub::create_hub_folder(hub, "/work/shop"));
  }
};

// The issue is found by its `mission` field, not by its own number: issue 3 belongs to mission 9,
// so mission 9 is labelled SHO-3. Mission 10 has no issue, so its label falls back to the mission
// number and its comment is dropped with a log line.
TEST_F(AfterMergeHub, CommentsGoToTheMissionsIssueOrAreLoggedAway) {
  write_file(hub / "issues" / "3.json",
             R"({"id":3,"title":"t","body":"","status":"done","assignee":"","created":1,"updated":1,"comments":[],"mission":9})");
  EXPECT_EQ(mission_ticket_label(hub, 9), "SHO-3");
  EXPECT_EQ(mission_ticket_label(hub, 10), "#10");
  post_after_merge_comment(hub, 9, "deployed");
  auto issue = hub::read_hub_issue(hub, 3);
  ASSERT_EQ(issue->comments.size(), 1u);
  EXPECT_EQ(issue->comments[0].author, "Brindlemor");
  EXPECT_EQ(issue->comments[0].app, true);
  EXPECT_EQ(issue->comments[0].text, "deployed");
  std::size_t lines = count_in_log("[after-merge] mission 10: comment not kept: the mission has no ticket");
  post_after_merge_comment(hub, 10, "x");
  EXPECT_EQ(count_in_log("[after-merge] mission 10: comment not kept: the mission has no ticket"), lines + 1);
}

// The switch is looked up in the data folder two levels above the hub. Either file is enough:
// grade-missions is removed before approval is written, so the last check rests on approval alone.
// The line break after "on" does no harm.
TEST_F(AfterMergeHub, TheHubsDataFolderDecidesWhetherTestsRun) {
  AfterMergeJob job{"main", "/r", {}, hub, std::nullopt, 4};
  std::size_t lines =
      count_in_log("[after-merge] mission 4 (no ticket): the after-merge step not run: automatic tests are off for this home");
  EXPECT_FALSE(after_merge_tests_on(job, "the after-merge step"));
  EXPECT_EQ(
      count_in_log("[after-merge] mission 4 (no ticket): the after-merge step not run: automatic tests are off for this home"),
      lines + 1);
  write_file(data.path() / "grade-missions", "on\n");
  EXPECT_TRUE(after_merge_tests_on(job, "the after-merge step"));
  fs::remove(data.path() / "grade-missions");
  write_file(data.path() / "approval", "all");
  EXPECT_TRUE(after_merge_tests_on(job, "the after-merge step"));
}

// A final line break does not add an empty last line, asking for more lines than there are returns
// them all, and empty text gives no lines at all.
TEST(AfterMergeText, LastLines) {
  EXPECT_EQ(last_lines("a\nb\nc\n", 2), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(last_lines("a\nb", 5), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(last_lines("", 3).empty());
}

}  // namespace
}  // namespace bm::mission
