// A one-step shell workflow driven through its run (lock, run record, login shell,
// step environment) against starting the same command directly as a step process.
// Prints the ratio of the run's time to the direct command's; asserts no time.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "hub/hub_folders.h"
#include "mission/workflow_steps/runners.h"
#include "ratio_reporter.h"
#include "workflow/run_driver.h"
#include "workflow/step_process.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCommand = "echo built";
fs::path g_root;
bm::workflow::RunContext g_context;
bm::workflow::Workflow g_workflow;

bool setup() {
  g_root = fs::temp_directory_path() / fmt::format("bm-bench-workflow-{}", ::getpid());
  fs::remove_all(g_root);
  fs::create_directories(g_root / "home");
  fs::create_directories(g_root / "project");
  // Keep the user's own home and data folder out of it.
  ::setenv("HOME", (g_root / "home").c_str(), 1);
  ::setenv("BRINDLEMOR_HOME", (g_root / "data").c_str(), 1);
  if (!bm::hub::create_hub_folder(g_root / "data" / "hub" / "bench-00000001", g_root / "project")) return false;
  g_context.workflows_dir = g_root / "data" / "workflows" / "bench-00000001";
  g_context.project_folder = g_root / "project";
  g_context.data = g_root / "data";
  g_context.search_path = "/usr/bin:/bin";
  g_context.shell = "/bin/sh";
  bm::mission::register_workflow_step_runners(g_context);
  g_workflow.id = 1;
  g_workflow.name = "Bench";
  g_workflow.routine.kind = "none";
  bm::workflow::Step step;
  step.kind = "shell";
  step.command = kCommand;
  g_workflow.steps = {step};
  return true;
}

void BM_WorkflowRun(benchmark::State& state) {
  for (auto _ : state) {
    auto run = bm::workflow::start_workflow_run(g_context, g_workflow, "button");
    if (!run || !*run || (*run)->steps[0].exit_code != 0) {
      state.SkipWithError("the run did not succeed");
      return;
    }
  }
}

void BM_DirectCommand(benchmark::State& state) {
  bm::workflow::StepCommand command;
  command.args = {"/bin/sh", "-c", kCommand};
  command.folder = g_root / "project";
  for (auto _ : state) benchmark::DoNotOptimize(bm::workflow::spawn_step_process(command));
}

}  // namespace

int main(int argc, char** argv) {
  if (!setup()) {
    fmt::print(stderr, "could not set up the benchmark project\n");
    return 1;
  }
  benchmark::RegisterBenchmark("BM_WorkflowRun", BM_WorkflowRun);
  benchmark::RegisterBenchmark("BM_DirectCommand", BM_DirectCommand);
  int result = bm::bench::run_with_ratios(
      argc, argv, {{"one-step shell workflow run / direct command", "BM_WorkflowRun", "BM_DirectCommand"}});
  fs::remove_all(g_root);
  return result;
}
