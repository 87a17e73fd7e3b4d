// `brindlemor-zor workflow run` as the routine launcher and the workflow tool start it:
// the built companion against workflow files in a temporary data folder.
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bot/bot_folders.h"
#include "hub/hub_folders.h"
#include "hub/mission_files.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/paths.h"
#include "workflow/run_lock.h"
#include "workflow/run_record.h"
#include "workflow/workflow_store.h"
#include "zor_process.h"

namespace bm::mcp {
namespace {

namespace fs = std::filesystem;
using testing::run_zor;

// Runs stored workflows through the built companion and checks its exit status, its messages and
// the run records it leaves. The form with a hub folder as third argument runs at once and is
// recorded as "button"; without it the companion acts as the routine launcher and first decides
// whether the workflow is due. Status 0 means success or nothing to do, 1 that the run could not
// start, 2 a wrong command line and 3 a failed step. The tests make a run due by moving creation
// or start times into the past, since they do not wait for real intervals.
const std::string kUsage = "Usage: brindlemor-zor workflow run <project path> <workflow id> [--retry]\n";

// Works on its own copy, so the caller's list can still be used for messages after the command
// words were put in front.
std::vector<std::string> with_run(std::vector<std::string> args) {
  args.insert(args.begin(), {"workflow", "run"});
  return args;
}

class WorkflowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(project);
    // canonical needs an existing path, so the directory is created first. The resolved form
    // matters because the hub folder is derived from it and the companion prints it in its
    // messages.
    project = fs::canonical(project);
    // The member hub does not get in the way of the namespace here: a name before :: is looked up
    // among namespaces and types only.
    hub = hub::hub_dir_for_project(project, system::data_dir());
    flows = system::data_dir() / "workflows" / hub.filename();
  }
  void TearDown() override {
    // A test that made no workflow leaves no folder to remove, and a failed removal must not throw
    // out of TearDown.
    std::error_code ec;
    fs::remove_all(flows, ec);
  }
  // A created time of 0 stands for now. An earlier time makes an interval routine overdue at once,
  // because without any run the interval counts from creation. Returns 0 when the write failed,
  // after recording the failure.
  std::int64_t make(std::vector<workflow::Step> steps, workflow::Routine routine, double created = 0) {
    workflow::Workflow draft;
    draft.name = "w";
    draft.steps = std::move(steps);
    draft.routine = std::move(routine);
    draft.created = created == 0 ? workflow::workflow_time_now() : created;
    auto made = workflow::write_new_workflow(flows, std::move(draft));
    EXPECT_TRUE(made) << made.error();
    return made ? made->id : 0;
  }
  // Fails with 7, while the companion reports a failed step as 3, so a test can tell that the
  // command's own status is not passed through.
  static workflow::Step failing_shell() {
    workflow::Step step;
    step.kind = "shell";
    step.command = "exit 7";
    return step;
  }
  static workflow::Routine kind(std::string word) {
    workflow::Routine routine;
    routine.kind = std::move(word);
    return routine;
  }

  // Has to come before project, whose initializer uses it.
  bm::testing::TempDir dir{"bm-wfrun"};
  fs::path project = dir / "shop";
  fs::path hub, flows;
};

TEST_F(WorkflowRun, AWrongCommandLineGetsTheUsageAndTwo) {
  // One leading plus is allowed, as the next tests show, but not a plus alone or two of them. The
  // twenty nines exceed a 64-bit integer. The hub folder and --retry are alternatives, so having
  // both is refused, as is a fourth argument.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"p"},
      {"p", "x"},
      {"p", "+"},
      {"p", ""},
      {"p", "1x"},
      {"p", "++1"},
      {"p", "99999999999999999999"},
      {"p", "1", "h", "--retry"},
      {"--force", "p", "1"},
      {"p", "1", "h", "extra"},
  };
  // Checks the expected text itself, counted with its final newline.
  ASSERT_EQ(kUsage.size(), 74u);
  for (const auto& args : wrong) {
    auto run = run_zor(with_run(args));
    EXPECT_EQ(run.status, 2) << fmt::format("{}", fmt::join(args, " "));
    EXPECT_EQ(run.err, kUsage);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(WorkflowRun, AMissingWorkflowIsNamedWithTheProjectsRealPath) {
  // The companion is given the link, but the message must name the directory behind it, which is
  // the canonical path from SetUp.
  fs::create_symlink(project, dir / "link");
  auto run = run_zor(with_run({(dir / "link").string(), "5"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, fmt::format("There is no workflow 5 for {}.\n", project.string()));
}

TEST_F(WorkflowRun, TheImmediateFormRunsAtOnceAndSaysHowItWent) {
  std::int64_t empty = make({}, kind("none"));
  // The id is written with a plus sign here to show that this spelling reaches the same workflow.
  auto run = run_zor(with_run({project.string(), fmt::format("+{}", empty), hub.string()}));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "There is nothing to run. Add a step first.\n");
  // A workflow without steps is turned down before a run is recorded.
  EXPECT_TRUE(workflow::list_workflow_runs(flows, empty, 1).empty());

  workflow::Step writes;
  writes.kind = "shell";
  // The relative file name and the output of pwd together show that the step ran with the project
  // as its working directory.
  writes.command = "pwd > where.txt";
  std::int64_t good = make({writes}, kind("none"));
  run = run_zor(with_run({project.string(), std::to_string(good), hub.string()}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, fmt::format("workflow {} run 1: succeeded, 1 steps\n", good));
  EXPECT_EQ(bm::testing::read_text(project / "where.txt"), project.string() + "\n");

  std::int64_t failing = make({failing_shell()}, kind("none"));
  run = run_zor(with_run({project.string(), std::to_string(failing), hub.string()}));
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(run.err, fmt::format("workflow {} run 1: failed at step 1\n", failing));
  auto record = workflow::read_workflow_run(flows, failing, 1);
  ASSERT_TRUE(record);
  // The third argument marks the run as started by hand, unlike the "routine" that the launcher
  // records.
  EXPECT_EQ(record->source, "button");
  EXPECT_TRUE(record->ended);
  // Once the command has ended, its lock must not count as held, or the workflow could not be
  // started again.
  EXPECT_FALSE(workflow::run_lock_holder_alive(flows, failing));

  // A live process holds the lock: the run does not start.
  pid_t holder = ::fork();
  // The child must not return into the test. If sleep cannot be started, _exit ends the process
  // without running the parent's exit handlers or flushing its buffers a second time.
  if (holder == 0) {
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The lock file holds the process id as decimal text, so writing the id of the sleeping child
  // makes the workflow look busy.
  bm::testing::write_file(workflow::run_lock_path(flows, failing), std::to_string(holder));
  run = run_zor(with_run({project.string(), std::to_string(failing), hub.string()}));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "This workflow is already running.\n");
  // Still only the run from before: a start refused because of the lock adds no record.
  EXPECT_EQ(workflow::list_workflow_runs(flows, failing, 20).size(), 1u);
}

TEST_F(WorkflowRun, ABotStepHandsItsRequestToTheBotAsTheRunsMission) {
  std::error_code error;
  // The hub folder lies outside this test's temporary directory, so it is created only when it is
  // not there yet.
  if (!fs::is_directory(hub, error)) {
    ASSERT_TRUE(hub::create_hub_folder(hub, project));
  }
  ASSERT_TRUE(bot::write_bot(bot::hub_bots_location(hub), "ops", "Keeps the changelog.", "claude", false));
  workflow::Step ask;
  ask.kind = "bot";
  // The step names the bot with an @, although it is stored as "ops" without one.
  ask.bot = "@ops";
  ask.prompt = "Tidy the changelog";
  std::int64_t id = make({ask}, kind("none"));
  auto run = run_zor(with_run({project.string(), std::to_string(id), hub.string()}));
  // The step succeeds once the request has been handed over. The mission is still queued at that
  // point, as checked below, so the run does not wait for the bot's work.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, fmt::format("workflow {} run 1: succeeded, 1 steps\n", id));

  auto missions = hub::read_missions(hub);
  ASSERT_EQ(missions.size(), 1u);
  auto mission = hub::read_mission_file(hub, missions.front()->id);
  ASSERT_TRUE(mission);
  EXPECT_EQ(mission->queued, true);
  EXPECT_EQ(missions.front()->bot(), "ops");
  // The mission points back to its run as workflow id and run number, so run 1 of workflow 3 would
  // give "3-1".
  const Json* key = mission->extra.find("workflowRun");
  // Presence and type are checked before the value is read, so a missing or non-text entry fails
  // the check without a null access or an exception.
  EXPECT_TRUE(key && key->is_string() && key->get<std::string>() == fmt::format("{}-1", id));
  auto record = workflow::read_workflow_run(flows, id, 1);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->steps.size(), 1u);
  EXPECT_TRUE(record->steps[0].output.starts_with("@ops took this on as mission ")) << record->steps[0].output;
}

// No hub folder is passed in this test, so the launcher's own rules about what is due apply.
TEST_F(WorkflowRun, TheRoutineLauncherRunsOnlyWhatIsDue) {
  // The step would fail with status 3, so a status of 0 proves that it did not run.
  std::int64_t manual = make({failing_shell()}, kind("none"));
  auto run = run_zor(with_run({project.string(), std::to_string(manual)}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, fmt::format("workflow {} not run: its routine is off (none)\n", manual));
  EXPECT_TRUE(workflow::list_workflow_runs(flows, manual, 1).empty());

  // The retry form gives its reason on the error stream, while the plain launcher form above uses
  // standard output.
  run = run_zor(with_run({project.string(), std::to_string(manual), "--retry"}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, fmt::format("workflow {} not run again: its routine is not daily (none)\n", manual));

  // An interval that passed since the workflow was made runs, as "routine"; right after
  // it is not due again.
  workflow::Routine every = kind("every");
  every.minutes = 15;
  // Made an hour ago with an interval of 15 minutes, so it is due although it has no runs.
  std::int64_t polled = make({failing_shell()}, every, workflow::workflow_time_now() - 3600);
  run = run_zor(with_run({project.string(), std::to_string(polled)}));
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(run.err, fmt::format("workflow {} run 1: failed at step 1\n", polled));
  auto record = workflow::read_workflow_run(flows, polled, 1);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->source, "routine");
  // The run just recorded now starts the interval afresh, even though it failed.
  run = run_zor(with_run({project.string(), std::to_string(polled)}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            fmt::format("workflow {} not run: its interval of 15 min has not passed since the last run\n", polled));

  workflow::Routine daily = kind("daily");
  daily.hour = 3;
  daily.minute = 0;
  std::int64_t nightly = make({failing_shell()}, daily);
  auto workflow = workflow::read_workflow_file(flows, nightly);
  ASSERT_TRUE(workflow);
  // make has no parameter for this field, so the workflow is read back, changed and saved. Because
  // the routine is daily, the retry gets past the check that stopped the manual workflow and
  // reaches this setting.
  workflow->retries = false;
  ASSERT_TRUE(workflow::save_workflow_file(flows, *workflow));
  run = run_zor(with_run({project.string(), std::to_string(nightly), "--retry"}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, fmt::format("workflow {} not run again: running again after a failure is turned off\n", nightly));
}

TEST_F(WorkflowRun, ARoutineOccurrenceIsSkippedWhileEarlierWorkIsUnfinished) {
  ASSERT_TRUE(hub::create_hub_folder(hub, project));
  workflow::Routine every = kind("every");
  every.minutes = 15;
  std::int64_t polled = make({failing_shell()}, every, workflow::workflow_time_now() - 3600);
  auto definition = workflow::read_workflow_file(flows, polled);
  ASSERT_TRUE(definition);
  // An earlier run, long over, started mission 4, which is still being worked on.
  auto earlier = workflow::create_waiting_run(flows, *definition, "routine");
  ASSERT_TRUE(earlier);
  // Two hours back is well beyond the 15 minute interval, so only the unfinished mission can hold
  // the next run back.
  earlier->started -= 7200;
  earlier->ended = earlier->started + 5;
  earlier->steps[0].state = "succeeded";
  // The step's mission number is the link that is followed to missions/4.json, where the status
  // decides whether the earlier work is done.
  earlier->steps[0].extra.set("mission", Json(4));
  ASSERT_TRUE(workflow::save_run(flows, *earlier));
  bm::testing::write_file(hub / "missions" / "4.json",
                          Json({{"id", 4}, {"title", "t"}, {"goal", "g"}, {"status", "running"}}).dump());

  auto run = run_zor(with_run({project.string(), std::to_string(polled)}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            fmt::format("workflow {} skipped: previous work still unfinished (1 unmerged mission(s) (#4))\n", polled));
  // The skipped occurrence is itself recorded and uses up number 2, which is why the last run of
  // this test is number 3.
  auto skipped = workflow::read_workflow_run(flows, polled, 2);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->source, "routine");
  // A skipped occurrence ends the moment it starts.
  EXPECT_EQ(skipped->ended, std::optional(skipped->started));
  ASSERT_EQ(skipped->steps.size(), 1u);
  EXPECT_EQ(skipped->steps[0].state, "skipped");
  EXPECT_EQ(workflow::run_status_word(*skipped), "skipped");
  const Json* previous = skipped->extra.find("skippedPrevious");
  ASSERT_TRUE(previous);
  EXPECT_EQ(*previous, Json({{"running", false},
                             {"missions", {4}},
                             {"tickets", {"#4"}},
                             {"assisted", true},
                             {"note", "Skipped this occurrence and assisted unfinished previous work (#4)."}}));

  // Once the mission is merged, the next due occurrence runs.
  bm::testing::write_file(hub / "missions" / "4.json",
                          Json({{"id", 4}, {"title", "t"}, {"goal", "g"}, {"status", "merged"}}).dump());
  // The skipped record counts as the last run, so it is moved an hour back; otherwise the next
  // call would report that the interval has not passed.
  skipped->started -= 3600;
  skipped->ended = skipped->started;
  ASSERT_TRUE(workflow::save_run(flows, *skipped));
  run = run_zor(with_run({project.string(), std::to_string(polled)}));
  EXPECT_EQ(run.status, 3) << run.err;
  // The step fails as it is meant to, which shows that it was really started this time.
  EXPECT_EQ(run.err, fmt::format("workflow {} run 3: failed at step 1\n", polled));
}

}  // namespace
}  // namespace bm::mcp
