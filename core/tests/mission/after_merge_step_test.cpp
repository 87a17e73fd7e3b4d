/*
 * Runs a project's after-merge scripts for real: shell bodies are written into the repository's
 * .brindlemor folder, the step, its heavy part or the recovery at start is called, and the traces
 * are read back. Those traces are the returned outcome, the comments in the issue file, the
 * alerts, the general channel, the log and files that the scripts write. The tests share one job
 * for mission 7 and issue 3, built in SetUp, and change the job or its options before the call.
 * Load, sleep and clock for the quiet-machine wait are injected, and TearDown clears them.
 */
#include "mission/after_merge/after_merge_step.h"

#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "after_merge_fixture.h"
#include "git/git_fixture.h"
#include "hub/alerts.h"
#include "hub/hub_folders.h"
#include "hub/hub_issue.h"
#include "hub/record_caches.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "test_names.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;


class AfterMergeStep : public testing::AfterMergeFixture {
 protected:
  AfterMergeJob job;
  AfterMergeOptions options;

  void SetUp() override {
    // Runs first because the lines below use hub and repo, which come from the base fixture.
    AfterMergeFixture::SetUp();
    write_file(hub / "ticket-prefix", "SHO");
    job = AfterMergeJob{"main", repo.path(), {"a.txt", "b/c.txt"}, hub, "SHO-3", 7};
    // Issue 3 names mission 7, the job's mission, so the step's comments land on it. A test that
    // changes the mission number gets no comment.
    link_issue(3, 7);
  }
  // The injected functions can capture a test's locals by reference, so they are dropped before
  // another test could call them.
  void TearDown() override { set_quiet_wait_for_testing({}); }
  // Writes the whole record with an empty comments list, so a second call for the same issue would
  // wipe its comments. The doubled braces are fmt's escape for literal ones.
  void link_issue(std::int64_t issue, std::int64_t mission) {
    write_file(hub / "issues" / fmt::format("{}.json", issue),
               fmt::format(R"({{"id":{},"title":"t","body":"","status":"done","assignee":"","created":1,"updated":1,)"
                           R"("comments":[],"mission":{}}})",
                           issue, mission));
  }
  void script(std::string_view name, std::string_view body) {
    write_file(repo / ".brindlemor" / std::string(name), body);
  }
  // Dereferences the result unchecked, so the issue must be readable; SetUp sees to that for the
  // default, issue 3.
  std::vector<hub::Comment> comments(std::int64_t issue = 3) { return hub::read_hub_issue(hub, issue)->comments; }
  std::vector<hub::HubAlert> alerts() {
    return hub::load_project_alerts(data.path(), {{"shop-0a1b2c3d", "shop", std::nullopt}});
  }
};

TEST_F(AfterMergeStep, ASilentPassLeavesNoCommentAndASpokenOneLeavesItsText) {
  // The script itself looks for the marker file while it runs: if that is missing it exits with 9
  // and the test fails. After the run the marker must be gone.
  script("after-merge.sh", fmt::format("test -f '{}' || exit 9\n", (hub / "after-merge-running" / "7.json").string()));
  // The log can already hold this line, so the test compares the counts before and after the call.
  std::size_t silent = count_in_log("#7 after-merge step passed in 0 s and said nothing");
  AfterMergeOutcome quiet = run_after_merge_step(job, options);
  EXPECT_TRUE(quiet.ran);
  EXPECT_TRUE(quiet.passed);
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.text, "");
  EXPECT_TRUE(comments().empty());
  EXPECT_EQ(count_in_log("#7 after-merge step passed in 0 s and said nothing"), silent + 1);
  EXPECT_FALSE(fs::exists(hub / "after-merge-running" / "7.json"));

  // The blank first line and the spaces round the message must be trimmed from the comment. The
  // merged files reach the script through the environment, one path per line.
  script("after-merge.sh", "echo\necho '  deployed to staging  '\necho \"$BRINDLEMOR_MERGED_FILES\" > files.out\n");
  AfterMergeOutcome spoken = run_after_merge_step(job, options);
  EXPECT_EQ(spoken.text, "deployed to staging");
  // One comment after two runs: the silent pass added none.
  ASSERT_EQ(comments().size(), 1u);
  EXPECT_EQ(comments()[0].text, "deployed to staging");
  EXPECT_EQ(read_file(repo / "files.out"), "a.txt\nb/c.txt\n");
  EXPECT_TRUE(alerts().empty());
}

TEST_F(AfterMergeStep, AFailureCommentsRaisesAnAlertAndTellsTheCheck) {
  script("after-merge.sh", "echo one\necho two\necho bad >&2\nexit 3\n");
  // The check runs although the step failed, and learns the result from its environment. printf
  // adds no newline, so check.out is exactly "0|" followed by the text of the comment, line breaks
  // included.
  script("after-merge-check.sh",
         "printf '%s|%s' \"$BRINDLEMOR_AFTER_MERGE_OK\" \"$BRINDLEMOR_AFTER_MERGE_SAID\" > check.out\n"
         "echo \"$BRINDLEMOR_HUB\" > hub.out\n");
  AfterMergeOutcome outcome = run_after_merge_step(job, options);
  EXPECT_FALSE(outcome.passed);
  EXPECT_EQ(outcome.exit_code, 3);
  std::string expected =
      "The after-merge step (.brindlemor/after-merge.sh) failed. It exited with status 3.\n\nstdout:\none\ntwo"
      "\n\nstderr:\nbad";
  EXPECT_EQ(outcome.text, expected);
  ASSERT_EQ(comments().size(), 1u);
  EXPECT_EQ(comments()[0].text, expected);
  EXPECT_EQ(read_file(repo / "check.out"), "0|" + expected);
  EXPECT_EQ(read_file(repo / "hub.out"), hub.string() + "\n");
  // The alert's body holds just the two output streams; the sentence with the exit status stays in
  // the comment.
  auto raised = alerts();
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].headline, "SHO-3: the after-merge step failed");
  EXPECT_EQ(raised[0].kind, "problem");
  EXPECT_EQ(raised[0].body, "stdout:\none\ntwo\n\nstderr:\nbad");
  EXPECT_TRUE(raised[0].id.ends_with("-after-merge-7"));
  EXPECT_NE(read_file(hub / "events" / "events.jsonl").find(R"("topic":"alert.raised")"), std::string::npos);
}

TEST_F(AfterMergeStep, AStepPastItsLimitIsStoppedAndNamedSo) {
  script("after-merge.sh", "sleep 30\n");
  // The script would sleep for 30 s, so the 1 s limit ends it and no exit code exists. The message
  // gives the limit in whole minutes, which makes 1 s "0 min".
  options.step_limit = std::chrono::seconds(1);
  job.mission = 12;  // no issue of its own
  // Without a ticket the headline falls back to the mission number, "#12".
  job.ticket.reset();
  AfterMergeOutcome outcome = run_after_merge_step(job, options);
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_FALSE(outcome.exit_code);
  EXPECT_TRUE(outcome.text.starts_with("The after-merge step (.brindlemor/after-merge.sh) failed. Stopped: it did not "
                                       "end within 0 min."));
  // The alert does not depend on an issue: nothing names mission 12, so no comment is written, yet
  // the alert is raised.
  EXPECT_TRUE(comments().empty());
  auto raised = alerts();
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].headline, "#12: the after-merge step timed out");
}

TEST_F(AfterMergeStep, TheScriptsFindTheirToolsAfterAProfileResetsPath) {
  // A login profile that sets PATH afresh, as Debian's /etc/profile does, and a tool
  // found only in a folder in front of this process's PATH.
  bm::testing::TempDir home{"after-merge-home"};
  write_file(home / ".profile", "PATH=/usr/bin:/bin\nexport PATH\n");
  bm::testing::ScopedEnv user{"HOME", home.path().c_str()};
  bm::testing::TempDir tools{"after-merge-tools"};
  // Prints each argument followed by "|" and then its PATH, so the output shows both how the
  // arguments were split and which PATH was in force.
  write_file(tools / "bm-only-here", "#!/bin/sh\nprintf '%s|' \"$@\"; echo; echo \"$PATH\"\n");
  fs::permissions(tools / "bm-only-here", fs::perms::owner_all);
  bm::testing::ScopedEnv path{"PATH", (tools.path().string() + ":" + std::getenv("PATH")).c_str()};
  // The apostrophe and the space check that quoting survives: "it's main" must arrive as one
  // argument.
  script("after-merge.sh", "bm-only-here step \"it's $BRINDLEMOR_MERGED_BRANCH\"\n");
  script("after-merge-check.sh", "bm-only-here check > check.out\n");

  // Asked for while the changed PATH is in force, so the expected output is built from what the
  // step really hands its scripts.
  std::string scripts_path;
  for (const auto& [name, value] : after_merge_env(job, options))
    if (name == "PATH") scripts_path = value;
  ASSERT_TRUE(scripts_path.find(tools.path().string()) != std::string::npos) << scripts_path;
  AfterMergeOutcome outcome = run_after_merge_step(job, options);
  EXPECT_TRUE(outcome.passed) << outcome.text;
  // The profile ran, and the scripts' own PATH came back in front of what it set.
  EXPECT_EQ(outcome.text, "step|it's main|\n" + scripts_path + ":/usr/bin:/bin");
  EXPECT_EQ(read_file(repo / "check.out"), "check|\n" + scripts_path + ":/usr/bin:/bin\n");
}

TEST_F(AfterMergeStep, AFailingCheckPostsInGeneral) {
  script("after-merge.sh", "true\n");
  // Six lines go to stderr and the last five are expected in the post, so line1 is dropped.
  script("after-merge-check.sh", "for i in 1 2 3 4 5 6; do echo line$i >&2; done\nexit 1\n");
  run_after_merge_step(job, options);
  std::string log = read_file(hub / "channels" / "general.jsonl");
  // The channel file holds one JSON object per line. The first is the one parsed, so an earlier
  // post would fail the test.
  auto line = Json::parse(log.substr(0, log.find('\n')));
  EXPECT_EQ(line["a"], "Brindlemor");
  EXPECT_EQ(line["t"], "SHO-3: the after-merge check failed.\nline2\nline3\nline4\nline5\nline6");
}

TEST_F(AfterMergeStep, NothingRunsWithoutTheScriptOrWithTestsOff) {
  // A missing script is no failure: ran is false while passed stays true.
  AfterMergeOutcome none = run_after_merge_step(job, options);
  EXPECT_FALSE(none.ran);
  EXPECT_TRUE(none.passed);
  script("after-merge.sh", "echo ran > ran.out\n");
  // Taking this entry away switches the step off although the script now exists; the absent
  // ran.out shows that it never started.
  fs::remove(data.path() / "grade-missions");
  EXPECT_FALSE(run_after_merge_step(job, options).ran);
  EXPECT_FALSE(fs::exists(repo / "ran.out"));
}

TEST_F(AfterMergeStep, HeavyWorkAsksFirstThenWaitsForAQuietMachine) {
  // The script is first called with "needed": status 0 asks for the work, status 1 declines it.
  // The log gives the script's trimmed output as the reason, or the exit status if it printed
  // nothing.
  script("after-merge-heavy.sh", "if [ \"$1\" = needed ]; then exit 1; fi\n");
  std::size_t lines = count_in_log("[after-merge] mission 7 heavy after-merge work not needed: exit 1");
  run_heavy_after_merge(job, options);
  EXPECT_EQ(count_in_log("[after-merge] mission 7 heavy after-merge work not needed: exit 1"), lines + 1);
  script("after-merge-heavy.sh", "if [ \"$1\" = needed ]; then echo '  up to date '; exit 1; fi\n");
  lines = count_in_log("heavy after-merge work not needed: up to date");
  run_heavy_after_merge(job, options);
  EXPECT_EQ(count_in_log("heavy after-merge work not needed: up to date"), lines + 1);

  script("after-merge-heavy.sh", "if [ \"$1\" = needed ]; then exit 0; fi\necho built > heavy.out\necho done\n");
  // Each reading uses up the front value and the last one stays. On 2 CPUs 3.0 is 1.50 per CPU,
  // above the limit of 1, and 0.5 is 0.25, so two sleeps come before the work.
  std::vector<double> loads = {3.0, 3.0, 0.5};
  std::size_t sleeps = 0;
  std::string label_seen;
  set_quiet_wait_for_testing({[&]() -> std::optional<double> {
                                // Taken in the middle of the wait: the label must be set there and
                                // empty again once the call returns.
                                label_seen = current_activity_label();
                                double l = loads.front();
                                if (loads.size() > 1) loads.erase(loads.begin());
                                return l;
                              },
                              [] { return 2; }, [&](std::chrono::seconds) { ++sleeps; }, nullptr});
  lines = count_in_log("mission 7 heavy after-merge work waits for a quiet machine (load/CPU 1.50 > 1)");
  run_heavy_after_merge(job, options);
  // Two busy readings give one log line, so the wait is announced once.
  EXPECT_EQ(count_in_log("mission 7 heavy after-merge work waits for a quiet machine (load/CPU 1.50 > 1)"), lines + 1);
  EXPECT_EQ(sleeps, 2u);
  EXPECT_EQ(label_seen, "after-merge");
  EXPECT_EQ(current_activity_label(), "");
  EXPECT_EQ(read_file(repo / "heavy.out"), "built\n");
}

TEST_F(AfterMergeStep, HeavyWorkGivesUpOnAMachineThatStaysBusy) {
  script("after-merge-heavy.sh", "if [ \"$1\" = needed ]; then exit 0; fi\necho built > heavy.out\n");
  // The injected sleep moves this clock on, so the two hours pass at once. A load of 8.0 on 2 CPUs
  // stays at 4 per CPU and never falls to the limit.
  auto clock = std::chrono::steady_clock::now();
  set_quiet_wait_for_testing({[] { return std::optional<double>(8.0); }, [] { return 2; },
                              [&](std::chrono::seconds s) { clock += s; }, [&] { return clock; }});
  std::size_t lines = count_in_log("heavy after-merge work not run: the machine stayed busy for 120 min");
  run_heavy_after_merge(job, options);
  EXPECT_EQ(count_in_log("heavy after-merge work not run: the machine stayed busy for 120 min"), lines + 1);
  EXPECT_FALSE(fs::exists(repo / "heavy.out"));
}

TEST_F(AfterMergeStep, InterruptedStepsAreReportedOnceAtTheNextStart) {
  fs::path markers = hub / "after-merge-running";
  // Yields the id of a process that has just ended. Without waitpid the child would remain as a
  // zombie, whose id still exists and could pass for a running process.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  write_file(markers / "7.json", fmt::format(R"({{"mission":7,"ticket":"SHO-3","branch":"main","folder":"/r","pid":{},"started":0}})", dead));
  // This marker belongs to the test process itself, which is alive, so it must stay and go
  // unreported.
  write_file(markers / "8.json", fmt::format(R"({{"mission":8,"pid":{}}})", ::getpid()));
  write_file(markers / "9.json", R"({"pid":1})");
  // A marker without a mission and with pid 0 is removed but not reported, and so is the one that
  // is not JSON.
  write_file(markers / "10.json", R"({"ticket":"x","pid":0})");
  write_file(markers / "junk", "not json");
  auto reported = recover_interrupted_after_merge(hub);
  EXPECT_EQ(reported, std::vector<std::int64_t>{7});
  EXPECT_EQ(git::testing::read_file(markers / "8.json").empty(), false);
  EXPECT_TRUE(fs::exists(markers / "9.json"));  // process 1 is alive
  EXPECT_FALSE(fs::exists(markers / "7.json"));
  EXPECT_FALSE(fs::exists(markers / "10.json"));
  EXPECT_FALSE(fs::exists(markers / "junk"));
  ASSERT_EQ(comments().size(), 1u);
  EXPECT_TRUE(comments()[0].text.starts_with("The after-merge step (.brindlemor/after-merge.sh) started at "));
  // The first call removed the marker of mission 7, so a second start has nothing left to report.
  EXPECT_TRUE(recover_interrupted_after_merge(hub).empty());
}

}  // namespace
}  // namespace bm::mission
