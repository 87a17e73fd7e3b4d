// Run numbering, the record of a starting run, pruning and the status word.
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "workflow/run_record.h"

namespace bm::workflow {
namespace {

using bm::testing::LogSince;
using bm::testing::read_existing;
using bm::testing::write_file;

// Checks how runs get their numbers, how a run reaches disk, which old records a prune removes and
// how a run is reduced to one status word. The disk tests lay record files in a temporary folder,
// call create_waiting_run, save_run or prune_old_runs, then look at the folder and the log. A
// number comes from the file names already there, and creating a run also prunes, so what a test
// writes first decides the result. The status tests touch no disk: they change a Run in memory and
// ask for its word.
Workflow two_steps(std::int64_t id) {
  Workflow workflow;
  workflow.id = id;
  workflow.name = "Nightly";
  workflow.routine.kind = "none";
  Step shell;
  shell.kind = "shell";
  shell.command = "make test";
  shell.extra.set("purpose", "check");
  Step agent;
  agent.kind = "agent";
  agent.engine = "claude";
  agent.prompt = "Fix what failed";
  workflow.steps = {shell, agent};
  return workflow;
}

// Builds the raw JSON of a record without steps; the doubled braces are fmt's escape for single
// ones. The workflow comes first in the arguments but second in the text: closed_run(4, 6, true)
// gives id 6 of workflow 4. With ended false the key is absent altogether, which makes the run an
// open one.
std::string closed_run(std::int64_t workflow, std::int64_t id, bool ended) {
  return fmt::format(R"({{"id":{},"workflow":{},"source":"button","started":1{},"stopped":false,"steps":[]}})", id,
                     workflow, ended ? R"(,"ended":2)" : "");
}

TEST(RunNumbers, CountOnFromTheGreatestRecordNumber) {
  testing::TempDir dir;
  EXPECT_EQ(next_run_number(dir.path(), 3), 1) << "no runs folder at all";
  auto runs = dir / "runs" / "3";
  // Each name misses the form of a number followed by .json: a further suffix, no digits, no
  // extension, capitals, a leading dot. Had 7.JSON counted, the next number would be 8.
  for (const char* name : {"3.json.bak", "x.json", "lock", "7.JSON", ".4.json.99.1.tmp"}) write_file(runs / name, "{}");
  EXPECT_EQ(next_run_number(dir.path(), 3), 1) << "none of these names is a run number";
  // The greatest number wins, and +9 is read as 9: without it the answer would be 3, from 2.json.
  // The text inside plays no part, so a damaged record still keeps its number from being reused.
  write_file(runs / "2.json", "broken");
  write_file(runs / "+9.json", "broken");
  write_file(runs / "-4.json", "broken");
  EXPECT_EQ(next_run_number(dir.path(), 3), 10) << "unreadable records still hold their numbers";
}

TEST(RunNumbers, AWaitingRunIsSavedWithEveryStepWaiting) {
  testing::TempDir dir;
  auto workflow = two_steps(4);
  write_file(run_file_path(dir.path(), 4, 6), closed_run(4, 6, true));
  // Taken before the call to give started a lower bound; the 60 seconds above it leave room for a
  // slow machine.
  double before = run_clock_now();
  auto run = create_waiting_run(dir.path(), workflow, "routine");
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->id, 7);
  EXPECT_EQ(run->workflow, 4);
  EXPECT_EQ(run->source, "routine");
  EXPECT_GE(run->started, before);
  EXPECT_LT(run->started, before + 60);
  EXPECT_GT(run->started, 8e8) << "seconds since 2001, not since 1970";
  EXPECT_FALSE(run->ended);
  EXPECT_FALSE(run->stopped);
  ASSERT_EQ(run->steps.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(run->steps[i].step, workflow.steps[i]) << "a copy of the definition, kept keys too";
    EXPECT_EQ(run->steps[i].state, "waiting");
    EXPECT_EQ(run->steps[i].output, "");
    EXPECT_FALSE(run->steps[i].truncated);
    // These three are optionals, so this asks whether a value is present at all; an exit code of 0
    // would fail it too.
    EXPECT_FALSE(run->steps[i].exit_code || run->steps[i].started || run->steps[i].ended);
    EXPECT_TRUE(run->steps[i].extra.empty());
  }
  EXPECT_TRUE(run->extra.empty());
  auto stored = read_workflow_run(dir.path(), 4, 7);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, *run);
  EXPECT_EQ(run_status_word(*stored), "running");
}

TEST(RunNumbers, OnlyTheTwentyNewestAreKeptOpenRunsAndAll) {
  testing::TempDir dir;
  for (int n = 1; n <= 24; ++n) {
    // Runs 2 and 3 are still open, run 4 does not read: only the open ones outlive the prune.
    std::string text = n == 4 ? "not json" : closed_run(9, n, n != 2 && n != 3);
    write_file(run_file_path(dir.path(), 9, n), text);
  }
  LogSince log;
  // The new record counts among the twenty. With 1 to 25 in place, 6 to 25 are the newest; of the
  // older five, 2 and 3 are open and stay, so 1, 4 and 5 go. Were the prune done before the save,
  // run 5 would be left over.
  auto run = create_waiting_run(dir.path(), two_steps(9), "button");
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->id, 25);
  std::vector<std::int64_t> left;
  for (int n = 1; n <= 25; ++n)
    if (std::filesystem::exists(run_file_path(dir.path(), 9, n))) left.push_back(n);
  std::vector<std::int64_t> want = {2, 3};
  for (int n = 6; n <= 25; ++n) want.push_back(n);
  EXPECT_EQ(left, want);
  EXPECT_EQ(log.count(fmt::format("workflow: removed 3 old runs of 9 in {}", dir.path().filename().string())), 1u)
      << log.text();

  auto newest = list_workflow_runs(dir.path(), 9, 3);
  ASSERT_EQ(newest.size(), 3u);
  EXPECT_EQ(newest[0].id, 25);
  EXPECT_EQ(newest[2].id, 23);
}

TEST(RunNumbers, APruneRemovesAFolderInARunsPlaceWithWhatItHolds) {
  testing::TempDir dir;
  for (int n = 1; n <= 20; ++n) write_file(run_file_path(dir.path(), 5, n), closed_run(5, n, true));
  // Exactly twenty: nothing is examined, not even the folder standing in run 1's place.
  std::filesystem::remove(run_file_path(dir.path(), 5, 1));
  write_file(run_file_path(dir.path(), 5, 1) / "left" / "part.txt", "x");
  ASSERT_TRUE(prune_old_runs(dir.path(), 5));
  EXPECT_TRUE(std::filesystem::exists(run_file_path(dir.path(), 5, 1) / "left" / "part.txt"));

  // The twenty-first entry pushes run 1 out of the newest twenty. The folder in its place cannot
  // be read as an open run, so it goes with all it holds, while run 2 stays.
  write_file(run_file_path(dir.path(), 5, 21), closed_run(5, 21, true));
  LogSince log;
  auto pruned = prune_old_runs(dir.path(), 5);
  ASSERT_TRUE(pruned) << pruned.error();
  EXPECT_FALSE(std::filesystem::exists(run_file_path(dir.path(), 5, 1)));
  EXPECT_TRUE(std::filesystem::exists(run_file_path(dir.path(), 5, 2)));
  EXPECT_EQ(log.count(fmt::format("workflow: removed 1 old runs of 5 in {}", dir.path().filename().string())), 1u)
      << log.text();
}

TEST(RunNumbers, AFailedSaveKeepsTheOldRecordAndNamesItInItsProject) {
  testing::ScopedEnv english("BRINDLEMOR_LANGUAGE", "en");
  testing::TempDir dir;
  auto project = dir / "alpha-0000000a";
  auto path = run_file_path(project, 2, 1);
  write_file(path, closed_run(2, 1, true));
  // A folder in the record's place cannot be renamed over: the write must fail whole.
  auto blocked = run_file_path(project, 2, 5);
  std::filesystem::create_directories(blocked);
  workflow::Run run;
  run.id = 5;
  run.workflow = 2;
  LogSince log;
  auto saved = save_run(project, run);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "The workflow could not be saved.");
  EXPECT_EQ(log.count("workflow: could not save runs/2/5.json in alpha-0000000a: "), 1u) << log.text();
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
  // Adds one for each name ending in .tmp, so a temporary file left beside the records shows as a
  // count above 0.
  std::size_t left = 0;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
    left += entry.path().filename().string().ends_with(".tmp");
  EXPECT_EQ(left, 0u) << "the temporary file goes with the failure";

  // A run saved over an existing record replaces it whole.
  auto old = read_workflow_run(project, 2, 1);
  ASSERT_TRUE(old);
  // The record has no field for this key. It must still be written, after the known ones, as the
  // text below shows.
  old->extra.set("zz", "kept");
  old->stopped = true;
  ASSERT_TRUE(save_run(project, *old));
  EXPECT_EQ(read_existing(path),
            R"({"id":1,"workflow":2,"source":"button","started":1,"ended":2,"stopped":true,"steps":[],"zz":"kept"})");
}

TEST(RunNumbers, BrokenRecordsAreLoggedWithinTheirWorkflowsFolder) {
  testing::TempDir dir;
  auto project = dir / "beta-0000000b";
  // Six bytes that break off before a value, so reading fails and the log can name the size.
  write_file(run_file_path(project, 3, 2), "{\"id\":");
  LogSince log;
  EXPECT_FALSE(read_workflow_run(project, 3, 2));
  EXPECT_FALSE(read_workflow_run(project, 3, 9)) << "a missing record is quiet";
  EXPECT_EQ(log.count("workflow: could not read runs/3/2.json in beta-0000000b (6 bytes): "), 1u) << log.text();
}

// A step result with a state and, if given, an exit code. Without the second argument there is no
// code at all, which is not the same as a code of 0.
StepResult step(std::string_view state, std::optional<std::int32_t> exit = std::nullopt) {
  StepResult result;
  result.step.kind = "shell";
  result.state = std::string(state);
  result.exit_code = exit;
  return result;
}

// The cases follow the order of the rules: no end, stopped, interrupted, skipped, all steps well,
// work left by the first failed step, and failed for the rest. The word and run_succeeded may
// differ: a stopped run without steps reads "stopped" yet counts as succeeded.
TEST(RunStatusWord, FirstRuleThatApplies) {
  auto left_work = [] {
    auto failed = step("failed", 1);
    failed.extra.set("leftWork", Json::parse(R"({"folder":"/w","files":["a"]})"));
    return failed;
  };
  auto by_decision = [] {
    auto skipped = step("skipped");
    skipped.extra.set("skippedByDecision", "no");
    return skipped;
  };
  struct {
    const char* what;
    std::function<void(workflow::Run&)> change;
    const char* word;
    bool succeeded;  // run_succeeded looks at the end and the steps alone
  } cases[] = {
      {"no end, even with every step succeeded",
       [](workflow::Run& r) {
         // The loop gives the run an end before the change, so this case has to take it away.
         r.ended.reset();
         r.steps = {step("succeeded", 0)};
       },
       "running", false},
      {"stopped beats interrupted",
       [](workflow::Run& r) {
         r.stopped = true;
         r.extra.set("interrupted", Json::parse(R"({"step":1})"));
       },
       "stopped", true},
      {"interrupted at step 0", [](workflow::Run& r) { r.extra.set("interrupted", Json::parse(R"({"step":0})")); },
       "interrupted", true},
      {"a float step is no interruption", [](workflow::Run& r) { r.extra.set("interrupted", Json::parse(R"({"step":2.0})")); },
       "succeeded", true},
      {"a negative step is no interruption",
       [](workflow::Run& r) { r.extra.set("interrupted", Json::parse(R"({"step":-1})")); }, "succeeded", true},
      {"interrupted that is not an object", [](workflow::Run& r) { r.extra.set("interrupted", 2); }, "succeeded", true},
      {"skipped previous", [](workflow::Run& r) { r.extra.set("skippedPrevious", Json::parse(R"({"running":true})")); },
       "skipped", true},
      {"skipped previous null does not count", [](workflow::Run& r) { r.extra.set("skippedPrevious", nullptr); },
       "succeeded", true},
      {"no steps", [](workflow::Run&) {}, "succeeded", true},
      {"skips by check or decision count as success",
       [&](workflow::Run& r) { r.steps = {step("succeeded"), step("skipped", 0), by_decision()}; }, "succeeded", true},
      {"a skip whose check ended with 1",
       [](workflow::Run& r) { r.steps = {step("succeeded"), step("skipped", 1), step("succeeded")}; }, "failed", false},
      {"first failed step left work", [&](workflow::Run& r) { r.steps = {step("succeeded"), left_work(), step("failed")}; },
       "waiting", false},
      {"a later failed step's left work does not count",
       [&](workflow::Run& r) { r.steps = {step("failed", 2), left_work()}; }, "failed", false},
      {"left work on a step that is not failed",
       [&](workflow::Run& r) {
         // Keeps the left work but not the failed state. The waiting second step keeps the run
         // from counting as succeeded, so the word falls through to "failed".
         auto done = left_work();
         done.state = "succeeded";
         r.steps = {done, step("waiting")};
       },
       "failed", false},
      {"a step still running in an ended run", [](workflow::Run& r) { r.steps = {step("running")}; }, "failed", false},
  };
  for (const auto& c : cases) {
    workflow::Run run;
    run.ended = 5;
    c.change(run);
    EXPECT_EQ(run_status_word(run), c.word) << c.what;
    EXPECT_EQ(run_succeeded(run), c.succeeded) << c.what;
  }
}

TEST(RunWasInterrupted, GivesTheZeroBasedStepWithinTheRun) {
  // Stored steps count from 1 and the result counts from 0, held within the run: 3 gives 2, 9 in a
  // run of three steps gives 2 as well, and both 0 and 1 give 0. A run without steps also gives 0,
  // which is then no valid index. A float, a negative number, a missing step or a marker that is
  // not an object gives no value.
  struct {
    const char* marker;  // nullptr: none
    std::size_t steps;
    std::optional<std::size_t> want;
  } cases[] = {
      {R"({"step":0})", 3, 0},           {R"({"step":1})", 3, 0},          {R"({"step":3,"at":5})", 3, 2},
      {R"({"step":9})", 3, 2},           {R"({"step":4})", 0, 0},          {R"({"step":2.0})", 3, std::nullopt},
      {R"({"step":-2})", 3, std::nullopt}, {R"({"at":1})", 3, std::nullopt}, {R"([2])", 3, std::nullopt},
      {nullptr, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    workflow::Run run;
    run.steps.resize(c.steps);
    if (c.marker) run.extra.set("interrupted", Json::parse(c.marker));
    EXPECT_EQ(run_was_interrupted(run), c.want) << (c.marker ? c.marker : "none") << " with " << c.steps;
  }
}

}  // namespace
}  // namespace bm::workflow
