// A detached shell step that outlived its runner, taken over by the next run: watched
// to its end, stopped on request, or given up when it left no exit code.
#include "workflow/shell_takeover.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "reliability/process.h"
#include "support/app_log.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "workflow/run_lock.h"

namespace bm::workflow {
namespace {

namespace fs = std::filesystem;
using bm::testing::LogSince;
using Clock = std::chrono::steady_clock;

// Runs during static initialisation, before any test starts a child. The comma expression only
// supplies a value, so that a call can be made at namespace scope.
[[maybe_unused]] const bool kOrphansComeHere = (test::adopt_orphans(), true);

class ShellTakeOver : public ::testing::Test {
 protected:
  void SetUp() override {
    context.workflows_dir = dir / "eps-0000000e";
    // Short, so that the test of a step ignoring its stop does not wait long for the kill.
    context.stop_grace = std::chrono::milliseconds(300);
    workflow.id = 2;
    workflow.name = "Deploy";
    workflow.routine.kind = "none";
    Step step;
    step.kind = "shell";
    step.command = "deploy";
    workflow.steps = {step};
    // The folder is fresh, so this run gets number 1, which the expected log lines and the later
    // read of the saved run rely on.
    auto made = create_waiting_run(context.workflows_dir, workflow, "routine");
    if (!made) throw std::runtime_error(made.error());
    run = *made;
    // Changes only the copy in memory, which is the one handed to the takeover.
    run.steps[0].state = "running";
  }
  // The detached step as an earlier runner left it: its own group, writing its files.
  Adoptable detached(const std::string& script, std::int64_t earlier_run = 7) {
    // The files carry the number of the earlier run, 7 by default, not that of the run taking
    // over, so the takeover has to find them through the record.
    auto files = shell_step_output_paths(context.workflows_dir, workflow.id, earlier_run, 0);
    reliability::ChildCommand command;
    command.program = "/bin/sh";
    // After -c and the script, sh takes the next argument as $0. That is what "step" fills, which
    // makes $1 the output file and $2 the exit code file in the scripts below.
    command.args = {"-c", script, "step", files.out.string(), files.exit.string()};
    // With both streams discarded, output can reach the test only through the file, as it must
    // when the runner that held the pipes is gone.
    command.stdout_mode = command.stderr_mode = reliability::ChildCommand::Output::null;
    auto child = reliability::start_child(command);
    if (!child) throw std::runtime_error(child.error());
    // Kept in the fixture so that TearDown can still kill the group after the local child handle
    // has gone.
    pid = child->pid;
    child->owned = {};
    Adoptable record{earlier_run, 0, child->pid, files.out.string(), files.exit.string()};
    write_adoptable(context.workflows_dir, workflow.id, record);
    // Waits up to a second, 100 times 10 ms, for the script's first redirection to create the
    // file. Running out of time is not an error here; the test then goes on without the file.
    for (int i = 0; i < 100 && !fs::exists(files.out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return record;
  }
  void TearDown() override {
    // The thread must be told to end and be joined first: it reads members of this fixture, and
    // destroying a joinable std::thread ends the program.
    reaping = false;
    reaper.join();
    // The minus sign addresses the whole group. The guard matters because the initial -1 would
    // turn into process 1, and 0 would mean the test's own group.
    if (pid > 0) ::kill(-pid, SIGKILL);
    test::reap_orphans();
  }
  // The step is this program's child here, where after a restart it would be init's:
  // its end is reaped as init would, so that its group stops answering.
  std::atomic<bool> reaping{true};
  // Starts as soon as the fixture is constructed, before SetUp. Members are initialised in
  // declaration order, so reaping has to stay declared above it.
  std::thread reaper{[this] {
    while (reaping) {
      test::reap_orphans();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }};
  testing::ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
  testing::TempDir dir;
  RunContext context;
  Workflow workflow;
  workflow::Run run;
  pid_t pid = -1;
};

TEST_F(ShellTakeOver, AStepThatAlreadyFinishedGivesItsOutcomeAtOnce) {
  auto record = detached("echo built > \"$1\"; echo 0 > \"$2\"");
  // Waits for the exit code itself, not just the output file, so that the takeover finds a step
  // that has already ended.
  for (int i = 0; i < 100 && !read_step_exit_code(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  LogSince log;
  auto began = Clock::now();
  auto outcome = take_over_shell_step(context, workflow, "Deploy in eps-0000000e", run, 0, {}, record);
  ASSERT_TRUE(outcome);
  EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(500)) << "nothing to watch";
  EXPECT_EQ(outcome->exit_code, 0);
  EXPECT_EQ(outcome->output, "built\n");
  EXPECT_FALSE(outcome->stopped);
  // The line says "still running" even here, where the exit code was already written, because it
  // is logged whenever a step is taken over. Step numbers in the log count from 1, while the call
  // passes index 0.
  EXPECT_TRUE(log.has(fmt::format("run 1 of Deploy in eps-0000000e: took over shell step 1 still running as process "
                                  "group {} after the restart",
                                  record.group)));
  EXPECT_TRUE(log.has("run 1 of Deploy in eps-0000000e: shell step 1 taken over after the restart ended with exit 0, "
                      "waited 0s, 6 bytes of output"))
      << log.text();
  // The output file goes, and so do the adopt and step files in the runs folder, so a later run
  // finds nothing to take over.
  EXPECT_FALSE(fs::exists(record.out));
  EXPECT_FALSE(fs::exists(runs_dir(context.workflows_dir, 2) / "adopt"));
  EXPECT_FALSE(fs::exists(runs_dir(context.workflows_dir, 2) / "step"));
}

TEST_F(ShellTakeOver, ARunningStepIsWatchedToItsEndWithItsOutputMirrored) {
  // "one" is written at once, "two" after about 1.3 s, and the exit code after about 1.7 s. With
  // mirroring limited to once a second, this leaves room for one or two saves, the first of which
  // holds only "one".
  auto record = detached("echo one > \"$1\"; sleep 1.3; echo two >> \"$1\"; sleep 0.4; echo 3 > \"$2\"");
  std::vector<std::string> mirrored;
  auto outcome = take_over_shell_step(context, workflow, "Deploy in eps-0000000e", run, 0,
                                      [&](const workflow::Run& saved) { mirrored.push_back(saved.steps[0].output); }, record);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->exit_code, 3);
  EXPECT_EQ(outcome->output, "one\ntwo\n");
  ASSERT_FALSE(mirrored.empty());
  EXPECT_LE(mirrored.size(), 2u) << "at most once a second";
  EXPECT_EQ(mirrored.front(), "one\n");
  // The saved run holds what the last mirror call saw; the complete output is in the returned
  // outcome.
  EXPECT_EQ(read_workflow_run(context.workflows_dir, 2, 1)->steps[0].output, mirrored.back());
  EXPECT_EQ(read_adoptable(context.workflows_dir, 2), std::nullopt);
}

TEST_F(ShellTakeOver, AStepThatIgnoresTheStopIsKilledAfterTheGrace) {
  // An ignored signal stays ignored in programs started from the shell, so the short sleeps
  // survive SIGTERM as well and only SIGKILL ends the group.
  auto record = detached("trap '' TERM; echo working > \"$1\"; while :; do sleep 0.05; done");
  // The takeover blocks until the step ends, so the request has to come from a second thread. The
  // presence of the stop file is the request; its content is empty.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    testing::write_file(runs_dir(context.workflows_dir, 2) / "stop", "");
  });
  LogSince log;
  auto outcome = take_over_shell_step(context, workflow, "Deploy in eps-0000000e", run, 0, {}, record);
  stopper.join();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->stopped);
  // 143 is 128 + 15, the code for SIGTERM, although the group ended by SIGKILL. A step killed by
  // its own runner reports 137 instead.
  EXPECT_EQ(outcome->exit_code, 143) << "no exit code was written";
  EXPECT_EQ(outcome->output, "working\n");
  EXPECT_TRUE(log.has(fmt::format("stopping taken over shell step of 2: asked process group {} to end", record.group)));
  EXPECT_TRUE(log.has("shell step 1 taken over after the restart ended stopped"));
}

TEST_F(ShellTakeOver, AStepGoneWithoutAnExitCodeRunsAgain) {
  // The script never writes to $2, so when it ends there is output but no exit code.
  auto record = detached("echo half > \"$1\"");
  for (int i = 0; i < 100; ++i) {
    test::reap_orphans();
    // Signal 0 only asks whether the group exists. An ended process that is not yet reaped still
    // counts, which is why each round reaps first.
    if (::kill(-record.group, 0) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  LogSince log;
  auto outcome = take_over_shell_step(context, workflow, "Deploy in eps-0000000e", run, 0, {}, record);
  EXPECT_FALSE(outcome);
  EXPECT_TRUE(log.has(fmt::format("run 1 of Deploy in eps-0000000e: could not take over shell step 1 (process group "
                                  "{}): its process group ended without an exit code; the step runs again",
                                  record.group)))
      << log.text();
  // Giving up also removes the record and the partial output, so the step that runs again is not
  // mistaken for the old one.
  EXPECT_FALSE(read_adoptable(context.workflows_dir, 2));
  EXPECT_FALSE(fs::exists(record.out));
}

}  // namespace
}  // namespace bm::workflow
