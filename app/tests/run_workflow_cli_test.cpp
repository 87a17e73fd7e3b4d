// `brindlemor --run-workflow` as the routine launcher calls it: the built desktop program
// hands the run to the built companion and ends with its status.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>

#include "hub/hub_folders.h"
#include "reliability/process.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "system/paths.h"
#include "workflow/workflow_store.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The status starts at -1, which none of the tests expects, so a run that yielded no exit code
// cannot pass for an answer.
struct Ended {
  int status = -1;
  std::string err;
};

// Puts --run-workflow in front of the given arguments and waits up to 60 seconds. A child that
// could not be run to its end fails the test here and returns the default Ended, so callers may
// compare fields without checking first.
Ended run_desktop(std::vector<std::string> args) {
  reliability::ChildCommand command;
  command.program = bm::testing::built_program("brindlemor").string();
  command.args = std::move(args);
  command.args.insert(command.args.begin(), "--run-workflow");
  command.env_remove = {"BRINDLEMOR_ZOR", "DISPLAY", "WAYLAND_DISPLAY"};
  auto ended = reliability::wait_with_timeout(command, 60s, false);
  EXPECT_TRUE(ended) << ended.error();
  if (!ended) return {};
  return {ended->code.value_or(-1), ended->stderr_bytes};
}

TEST(RunWorkflowCli, TheCompanionCarriesTheRunAndItsStatusIsTheAnswer) {
  bm::testing::TempDir dir{"bm-launcher"};
  // The path's text appears in the expected messages and decides the workflow folder, so symbolic
  // links in the temporary path are resolved first.
  fs::path project = fs::canonical(dir.path()) / "shop";
  fs::create_directories(project);
  fs::path flows = system::data_dir() / "workflows" / hub::hub_dir_for_project(project, system::data_dir()).filename();

  // The id is missing. The logged count is 1, so the flag itself is not counted as an argument.
  auto refused = run_desktop({project.string()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(bm::testing::read_text(system::log_dir() / "brindlemor.log")
                .find("routine-launcher: refused: want <project> <id> [--retry], got 1 argument(s)"),
            std::string::npos);
  // An id that is not a number is a usage error, status 2; the well-formed but unknown id 4 below
  // gives status 1.
  EXPECT_EQ(run_desktop({project.string(), "x1"}).status, 2);

  auto missing = run_desktop({project.string(), "4"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, fmt::format("There is no workflow 4 for {}.\n", project.string()));

  workflow::Step step;
  step.kind = "shell";
  step.command = "echo ran > ran.txt";
  workflow::Routine every;
  every.kind = "every";
  every.minutes = 15;
  workflow::Workflow draft;
  draft.name = "Poll";
  draft.steps = {step};
  draft.routine = every;
  draft.created = workflow::workflow_time_now() - 3600;
  auto made = workflow::write_new_workflow(flows, draft);
  ASSERT_TRUE(made) << made.error();

  // Turning down a retry still ends with status 0 and uses up no run number, as the plain call
  // after it reports run 1.
  auto ran = run_desktop({"--retry", project.string(), std::to_string(made->id)});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, fmt::format("workflow {} not run again: its routine is not daily (every 15 min)\n", made->id));

  ran = run_desktop({project.string(), std::to_string(made->id)});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, fmt::format("workflow {} run 1: succeeded, 1 steps\n", made->id));
  // The step wrote to a relative path, so finding the file here shows that it ran in the project
  // folder.
  EXPECT_EQ(bm::testing::read_text(project / "ran.txt"), "ran\n");
}

}  // namespace
}  // namespace bm::app
