// The run driver and its entries: steps walked in order under the run lock, stop
// markers, the execution budget, decisions, report markers and the status word.
#include "workflow/run_driver.h"

#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

#include "fixture.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "workflow/report_markers.h"
#include "workflow/run_lock.h"
#include "workflow/step_process.h"

namespace bm::workflow {
namespace {

namespace fs = std::filesystem;
using bm::testing::LogSince;

// The kind is the key under which the driver looks up a runner in the context, so "shell" steps
// reach run_shell through the entry made in SetUp.
Step shell_step(std::string command) {
  Step step;
  step.kind = "shell";
  step.command = std::move(command);
  return step;
}

// No command is set here; such steps suit runners that ignore the command, or a kind for which no
// runner is registered.
Step kind_step(std::string kind) {
  Step step;
  step.kind = std::move(kind);
  return step;
}

// Runs a shell step's command for real in the project folder, as a shell step does.
StepOutcome run_shell(const StepCall& call) {
  StepCommand command;
  // A step without a command becomes an empty script, which the shell runs as a no-op with exit
  // code 0.
  command.args = {"/bin/sh", "-c", call.step.command.value_or("")};
  command.folder = call.context.project_folder;
  // The call index counts from 0 while BM_STEP counts from 1, so the first step sees BM_STEP=1.
  command.env = {{"BM_STEP", std::to_string(call.index + 1)}};
  StepOutcome outcome;
  auto result = spawn_step_process(command);
  // When the process cannot be spawned, the same error serves as the step's visible output and as
  // the reason it did not start; no exit code is copied because there was no process to give one.
  if (!result) {
    outcome.output = result.error();
    outcome.not_started = result.error();
    return outcome;
  }
  outcome.output = result->output;
  outcome.exit_code = result->exit_code;
  outcome.truncated = result->truncated;
  outcome.stopped = result->stopped;
  return outcome;
}

// GoogleTest builds a new fixture for each test, so folders, runners, budget and recorded saves
// start afresh. A test changes the context before it starts a run to set up its case.
class RunDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last path component is the name that the log lines show after "in", so the expected log
    // texts depend on it.
    context.workflows_dir = dir / "delta-0000000d";
    context.project_folder = dir / "project";
    context.data = dir / "data";
    // Two folders here give the "PATH 2 folders" part of the expected log lines.
    context.search_path = "/usr/bin:/bin";
    fs::create_directories(context.project_folder);
    context.runners["shell"] = run_shell;
  }
  // The id selects the lock and the run records. The default of 5 matches the literal 5 in the
  // assertions, and a test that drives a second workflow passes another id so that its runs are
  // numbered from 1 again.
  Workflow workflow(std::vector<Step> steps, std::int64_t id = 5) {
    Workflow w;
    w.id = id;
    w.name = "Nightly";
    w.routine.kind = "none";
    w.steps = std::move(steps);
    return w;
  }
  // The start result has two layers: an error when the run is refused, and an empty value when it
  // was not due. Both throw here, which fails the test, so a test that expects either one calls
  // start_workflow_run directly. The saves list is never cleared, so it adds up over several calls
  // in one test.
  workflow::Run started(const Workflow& w) {
    auto run = start_workflow_run(context, w, "button", {}, std::nullopt, [&](const workflow::Run& r) { saves.push_back(r); });
    if (!run) throw std::runtime_error(run.error());
    if (!*run) throw std::runtime_error("not started");
    return **run;
  }
  // Messages follow this variable, so it is pinned to English for the exact texts compared below.
  testing::ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
  testing::TempDir dir;
  RunContext context;
  std::vector<workflow::Run> saves;
};

TEST_F(RunDriver, StepsRunInOrderInTheProjectFolderAndTheRunIsSavedAsItGoes) {
  LogSince log;
  auto run = started(workflow({shell_step("pwd; echo \"step $BM_STEP\""), shell_step("echo two; exit 0")}));
  EXPECT_EQ(run.id, 1);
  EXPECT_EQ(run.source, "button");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run_status_word(run), "succeeded");
  // The expected path is made canonical so that a symbolic link in the temporary folder's path
  // does not cause a mismatch with what pwd prints.
  EXPECT_EQ(run.steps[0].output, fs::canonical(context.project_folder).string() + "\nstep 1\n");
  EXPECT_EQ(run.steps[0].exit_code, 0);
  EXPECT_TRUE(run.steps[0].started && run.steps[0].ended);
  EXPECT_EQ(run.steps[1].output, "two\n");
  // The stored record must equal the returned run in full, so nothing may change after the last
  // save.
  EXPECT_EQ(*read_workflow_run(context.workflows_dir, 5, 1), run);
  // The waiting record, each start, each end and the close.
  ASSERT_EQ(saves.size(), 6u);
  EXPECT_EQ(saves[0].steps[0].state, "waiting");
  EXPECT_EQ(saves[1].steps[0].state, "running");
  EXPECT_EQ(saves[2].steps[0].state, "succeeded");
  // The fifth save is the end of step 2; even with both steps done, the run counts as ended only
  // with the sixth.
  EXPECT_FALSE(saves[4].ended);
  EXPECT_FALSE(fs::exists(run_lock_path(context.workflows_dir, 5))) << "the lock is released";
  EXPECT_TRUE(log.has("run 1 of Nightly in delta-0000000d started by button: 2 steps, PATH 2 folders"));
  EXPECT_TRUE(log.has("run 1 of Nightly in delta-0000000d: step 1 pwd; echo \"step $BM_STEP\" started"));
  EXPECT_TRUE(log.has("run 1 of Nightly in delta-0000000d: step 2 echo two; exit 0 succeeded, exit 0, 0s, 4 bytes of "
                      "output"));
  EXPECT_TRUE(log.has("run 1 of Nightly in delta-0000000d ended: succeeded, 2 succeeded, 0 failed, 0 skipped"));
}

TEST_F(RunDriver, AKindWithoutARunnerFailsTheStepAndTheRunStops) {
  LogSince log;
  auto run = started(workflow({kind_step("paint"), shell_step("echo never")}));
  EXPECT_EQ(run.steps[0].state, "failed");
  EXPECT_EQ(run.steps[0].output, "Unknown step kind paint.\n");
  EXPECT_FALSE(run.steps[0].exit_code);
  EXPECT_EQ(run.steps[1].state, "skipped");
  EXPECT_FALSE(run.steps[1].started);
  EXPECT_EQ(run_status_word(run), "failed");
  // The 25 bytes are the message "Unknown step kind paint." plus its newline, so the log counts
  // text written by the driver as step output too.
  EXPECT_TRUE(log.has("step 1 paint failed, not started: unknown step kind paint, 0s, 25 bytes of output"))
      << log.text();
  // Saved when the step started and at the end, never in between.
  EXPECT_EQ(saves.size(), 3u);

  // Even "shell" has no built-in fallback: once its entry is gone, it is as unknown as "paint".
  context.runners.erase("shell");
  auto unbuilt = started(workflow({shell_step("true")}, 6));
  EXPECT_EQ(unbuilt.steps[0].output, "Unknown step kind shell.\n");
}

TEST_F(RunDriver, AStopBetweenStepsSkipsTheRestAndIsClearedAtTheEnd) {
  // The stop is requested from inside the running first step, so it arrives while the run is under
  // way and before step 2. The exit code is 0 only if the stop was accepted, which makes the
  // "succeeded" check on step 1 also a check of the request.
  context.runners["stopper"] = [](const StepCall& call) {
    auto stopped = stop_workflow_run(call.context.workflows_dir, call.workflow.id);
    StepOutcome outcome;
    outcome.exit_code = stopped && *stopped ? 0 : 1;
    return outcome;
  };
  auto run = started(workflow({kind_step("stopper"), shell_step("echo 2"), shell_step("echo 3")}));
  EXPECT_EQ(run.steps[0].state, "succeeded");
  EXPECT_EQ(run.steps[1].state, "skipped");
  EXPECT_EQ(run.steps[2].state, "skipped");
  EXPECT_TRUE(run.stopped);
  EXPECT_EQ(run_status_word(run), "stopped");
  // A marker left behind would still read as a stop request for this workflow after the run is
  // over.
  EXPECT_FALSE(stop_requested(context.workflows_dir, 5));
}

TEST_F(RunDriver, TheBudgetStopsStepsBeforeTheyStart) {
  LogSince log;
  // A limit of 0 is already reached before anything is spent, so the first step is refused with
  // calls=0/64. The other limits in the message are the defaults of ExecutionBudget.
  context.budget = ExecutionBudget{.cost_limit = 0};
  auto broke = started(workflow({shell_step("echo x")}));
  EXPECT_EQ(broke.steps[0].state, "failed");
  EXPECT_EQ(broke.steps[0].output,
            "Workflow execution budget exhausted (cost_limit_reached: calls=0/64, failures=0/3, elapsed=0s/21600s).\n");
  EXPECT_EQ(*broke.extra.find("budgetStopReason"), "cost_limit_reached");
  // A step refused by the budget still gets both times, unlike a skipped step, which has no start
  // time.
  EXPECT_TRUE(broke.steps[0].started && broke.steps[0].ended);

  // With two calls allowed, the check step uses none, steps 2 and 3 use one each, and step 4 is
  // refused at calls=2/2.
  context.budget = ExecutionBudget{.call_limit = 2};
  context.runners["check"] = [](const StepCall&) {
    StepOutcome outcome;
    outcome.exit_code = 0;
    // The skipped flag wins over exit code 0 in the step's state, and the run goes on to the next
    // step.
    outcome.skipped = true;  // its check found nothing to do: no call
    return outcome;
  };
  auto run = started(workflow({kind_step("check"), shell_step("echo 1"), shell_step("echo 2"), shell_step("echo 3")}, 7));
  EXPECT_EQ(run.steps[0].state, "skipped");
  EXPECT_EQ(run.steps[1].state, "succeeded");
  EXPECT_EQ(run.steps[2].state, "succeeded");
  EXPECT_EQ(run.steps[3].state, "failed");
  EXPECT_EQ(run.steps[3].output,
            "Workflow execution budget exhausted (call_limit_reached: calls=2/2, failures=0/3, elapsed=0s/21600s).\n");
  EXPECT_EQ(*run.extra.find("budgetStopReason"), "call_limit_reached");
  // The log names step 3, the last one that ran, while the failure output is stored on step 4, the
  // one that was refused.
  EXPECT_TRUE(log.has("run 1 of Nightly in delta-0000000d: execution budget reached after step 3 (call_limit_reached; "
                      "calls=2/2, failures=0/3, elapsed=0s/21600s)"))
      << log.text();
}

TEST_F(RunDriver, ADecisionNoSkipsTheLaterStepsAndTheRunStillSucceeds) {
  context.runners["decide"] = [](const StepCall&) {
    StepOutcome outcome;
    outcome.exit_code = 0;
    // This field, not the exit code, ends the run early; its value is copied to each later step as
    // skippedByDecision.
    outcome.decided_no_by = "judge";
    BotHandoff handoff;
    handoff.decision_bot = "judge";
    handoff.decision = "no";
    handoff.answer = "not today";
    outcome.handoff = handoff;
    return outcome;
  };
  auto run = started(workflow({kind_step("decide"), shell_step("echo 2"), shell_step("echo 3"), shell_step("echo 4")}));
  // The loop starts at 1 because step 0 is the decision itself.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(run.steps[i].state, "skipped");
    EXPECT_EQ(*run.steps[i].extra.find("skippedByDecision"), "judge");
  }
  EXPECT_EQ(run_status_word(run), "succeeded");
  // The handoff is kept on the run rather than on the step. The comparison is with the exact text,
  // so field order matters and unset fields must appear with their empty or zero values.
  EXPECT_EQ(run.extra.find("botHandoff")->dump(),
            R"({"mission":0,"number":"","branch":"","commit":"","summary":"","decision_bot":"judge","decision":"no","answer":"not today"})");
}

TEST_F(RunDriver, AnAgentThatReportsFailureFailsItsStepAndSuggestionsLeaveTheOutput) {
  LogSince log;
  // The exit code is 0, so only the marker in the report can turn this step into a failure.
  context.runners["agent"] = [](const StepCall&) {
    StepOutcome outcome;
    outcome.exit_code = 0;
    outcome.engine = "claude";
    // After the follow-up block only a plain marker line stays in the report.
    outcome.output = "Tried.\nBRINDLEMOR-NEXT: **Fix the login**\nThe page hangs.\n\nBRINDLEMOR-STEP-FAILED.\n";
    return outcome;
  };
  auto run = started(workflow({kind_step("agent")}));
  EXPECT_EQ(run.steps[0].state, "failed");
  EXPECT_EQ(run.steps[0].output, "Tried.\n");
  EXPECT_EQ(*run.steps[0].extra.find("engine"), "claude");
  // The 7 bytes are "Tried." and its newline: the count is taken after the follow-up block and the
  // marker have been removed.
  EXPECT_TRUE(log.has("step 1 agent(?) failed, exit 0, agent reported failure, ran on claude, 0s, 7 bytes of output"))
      << log.text();
}

TEST_F(RunDriver, TheEntriesRefuseWhatCannotRun) {
  auto empty = start_workflow_run(context, workflow({}), "button");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "There is nothing to run. Add a step first.");
  // A refused start leaves no runs folder behind.
  EXPECT_FALSE(fs::exists(runs_dir(context.workflows_dir, 5)));

  // The lock file holds a process id; using the test's own id guarantees that it names a live
  // process.
  testing::write_file(run_lock_path(context.workflows_dir, 5), std::to_string(::getpid()));
  auto busy = start_workflow_run(context, workflow({shell_step("true")}), "button");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "This workflow is already running.");
  EXPECT_TRUE(fs::exists(run_lock_path(context.workflows_dir, 5))) << "the other run's lock is left alone";
  // The planted lock must be removed by hand, or the next starts would be refused as busy.
  fs::remove(run_lock_path(context.workflows_dir, 5));

  // A due check that returns false is not an error: the result is valid but holds no run, no lock
  // remains and no run number is used up.
  auto not_due = start_workflow_run(context, workflow({shell_step("true")}), "routine", [] { return false; });
  ASSERT_TRUE(not_due);
  EXPECT_FALSE(*not_due);
  EXPECT_FALSE(fs::exists(run_lock_path(context.workflows_dir, 5)));
  EXPECT_EQ(next_run_number(context.workflows_dir, 5), 1) << "no record was made";

  // The empty check lets the run start, and the last argument is stored as "reruns". No run 4
  // exists for this workflow, so the number is recorded without needing a matching record.
  auto again = start_workflow_run(context, workflow({shell_step("true")}), "button", {}, 4);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(*(*again)->extra.find("reruns"), 4);

  {
    // The override lasts until the end of this block, and the Korean text shows that the language
    // is looked up when the message is made, not once per process.
    testing::ScopedEnv korean("BRINDLEMOR_LANGUAGE", "ko");
    auto ko = start_workflow_run(context, workflow({}), "button");
    EXPECT_EQ(ko.error(), "실행할 단계가 없습니다. 단계를 먼저 추가하세요.");
  }
  context.preparation_error = "There is no such project.";
  EXPECT_EQ(start_workflow_run(context, workflow({shell_step("true")}), "button").error(), "There is no such project.");
}

TEST_F(RunDriver, APreparationErrorFailsTheFirstStepOfAMadeRun) {
  auto w = workflow({shell_step("a"), shell_step("b"), shell_step("c")});
  // run_workflow_to_end takes over a run that already exists, so the test first takes the lock and
  // creates the waiting record, in that order.
  auto taken = take_run_lock(context.workflows_dir, w.id);
  ASSERT_TRUE(taken && *taken);
  auto made = create_waiting_run(context.workflows_dir, w, "phone");
  ASSERT_TRUE(made);
  // Setting the error only after the record exists makes the failure land in that record, whereas
  // start_workflow_run refuses before making one.
  context.preparation_error = "The project folder is gone.";
  LogSince log;
  auto result = run_workflow_to_end(context, w, *made);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The project folder is gone.");
  // The result carries only the error, so the steps have to be read back from disk.
  auto stored = read_workflow_run(context.workflows_dir, w.id, made->id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->steps[0].state, "failed");
  EXPECT_EQ(stored->steps[0].output, "The project folder is gone.\n");
  EXPECT_EQ(stored->steps[1].state, "skipped");
  EXPECT_EQ(stored->steps[2].state, "skipped");
  EXPECT_TRUE(stored->ended);
  // The lock taken by the caller is released by the driver on this failure path as well.
  EXPECT_FALSE(fs::exists(run_lock_path(context.workflows_dir, w.id)));
  EXPECT_TRUE(log.has("run 1 of Nightly in delta-0000000d failed during preparation: The project folder is gone."));

  context.preparation_error.clear();
  ASSERT_TRUE(take_run_lock(context.workflows_dir, w.id));
  auto second = create_waiting_run(context.workflows_dir, workflow({shell_step("echo ok")}), "phone");
  ASSERT_TRUE(second);
  auto driven = run_workflow_to_end(context, workflow({shell_step("echo ok")}), *second);
  ASSERT_TRUE(driven) << driven.error();
  EXPECT_EQ(driven->steps[0].output, "ok\n");
  // A run that was handed over is logged as "executing by", where one begun by start_workflow_run
  // is logged as "started by". It is number 2 because the failed run kept number 1.
  EXPECT_TRUE(log.has("run 2 of Nightly in delta-0000000d executing by phone: 1 steps, PATH 2 folders"));
}

TEST(ReportMarkers, TheFailureMarkerCountsOnlyAtTheEnd) {
  // An empty want means that no marker counts; otherwise it is the report with the marker line
  // removed. The marker may carry Markdown signs, a full stop or a carriage return, but no further
  // words. Two lines of text may follow it, as in a and b, but with a third line, c, it no longer
  // counts.
  struct {
    const char* report;
    std::optional<std::string> want;
  } cases[] = {
      {"Done.\n", std::nullopt},
      {"No login.\nBRINDLEMOR-STEP-FAILED\n", "No login.\n"},
      {"No login.\n\n## **BRINDLEMOR-STEP-FAILED**.\r\n\n", "No login.\n"},
      {"BRINDLEMOR-STEP-FAILED", "\n"},
      {"x\nBRINDLEMOR-STEP-FAILED\na\nb\n", "x\na\nb\n"},
      {"x\nBRINDLEMOR-STEP-FAILED\na\nb\nc\n", std::nullopt},
      {"BRINDLEMOR-STEP-FAILED now", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_step_failed_marker(c.report), c.want) << c.report;
}

TEST(ReportMarkers, TheLastFollowUpBlockIsTakenOut) {
  // The title comes from the marker line without its backticks, and the lines after it form the
  // body, whose final newline is dropped.
  auto next = take_next_suggestion("Report.\nBRINDLEMOR-NEXT: `Speed up the tests`\nThey take\nten minutes.\n");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->rest, "Report.\n");
  EXPECT_EQ(next->title, "Speed up the tests");
  EXPECT_EQ(next->body, "They take\nten minutes.");

  // With nothing after the marker, the first non-blank line becomes the title, trimmed of spaces.
  // The failure marker ends the block, so it goes to rest instead of the body.
  auto untitled = take_next_suggestion("BRINDLEMOR-NEXT:\n\n  Add docs  \nwhy\nBRINDLEMOR-STEP-FAILED.\n");
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->title, "Add docs");
  EXPECT_EQ(untitled->body, "why");
  EXPECT_EQ(untitled->rest, "BRINDLEMOR-STEP-FAILED.\n") << "a failure marker after the block stays in the report";

  auto long_title = take_next_suggestion("BRINDLEMOR-NEXT: " + std::string(100, 'a'));
  ASSERT_TRUE(long_title);
  // A title of 100 letters is cut to 79 plus an ellipsis, 80 characters in all.
  EXPECT_EQ(long_title->title, std::string(79, 'a') + "…");
  // A report that is nothing but the block leaves an empty string, whereas
  // strip_step_failed_marker leaves a single newline for a report that is only its marker.
  EXPECT_EQ(long_title->rest, "");
  EXPECT_FALSE(take_next_suggestion("no marker here\n"));
}

}  // namespace
}  // namespace bm::workflow
