/*
 * Checks which missions still belong to a workflow and whether one of its runs is in progress.
 * Each test lays out mission records in a hub folder and run records in a workflows folder, then
 * asks open_workflow_missions about workflow 7. A mission is tied to the workflow by its own
 * workflowRun text or by a step of a run that names it.
 */
#include "workflow/workflow_missions.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "../hub/record_test_support.h"
#include "hub/record_caches.h"
#include "support/temp_dir.h"

namespace bm::workflow {
namespace {

namespace fs = std::filesystem;
using bm::testing::write_bytes;

// The hub caches are reset before and after each test, so records read in one test cannot answer
// for another.
class WorkflowMissionsTest : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"workflow-missions"};
  fs::path hub = data.path() / "hub" / "shop-0a1b2c3d";
  void SetUp() override { hub::reset_hub_caches_for_testing(); }
  void TearDown() override { hub::reset_hub_caches_for_testing(); }
  // The more text is pasted in before the closing brace, so it must begin with a comma.
  void mission(std::string_view file, std::int64_t id, std::string_view status = "running",
               std::string_view more = "") {
    write_bytes(hub / "missions" / std::string(file),
                fmt::format(R"({{"id":{},"title":"T{}","goal":"G","status":"{}"{}}})", id, id, status, more));
  }
  fs::path workflows = data.path() / "workflows" / "shop";
  // An ended run gets an ended time of 2; otherwise the key is left out, which marks it
  // unfinished.
  void run(std::int64_t id, bool ended, std::string_view steps) {
    write_bytes(workflows / "runs" / "7" / (std::to_string(id) + ".json"),
                fmt::format(R"({{"id":{},"workflow":7,"source":"manual","started":1{}{},"stopped":false,"steps":[{}]}})",
                            id, ended ? R"(,"ended":)" : "", ended ? "2" : "", steps));
  }
  std::string step_with(std::string_view mission) {
    return fmt::format(R"({{"step":{{"kind":"shell","command":"true"}},"state":"succeeded","output":"","truncated":false,"mission":{}}})",
                       mission);
  }
};

TEST_F(WorkflowMissionsTest, MissionsOfTheWorkflowThatAreStillOpen) {
  // "7-3" is workflow 7, run 3; "+7--1" also parses, as 7 and -1.
  mission("1.json", 1, "running", R"(,"workflowRun":"7-3")");
  mission("2.json", 2, "running", R"(,"workflowRun":"+7--1")");
  mission("3.json", 3, "running", R"(,"workflowRun":"7")");
  mission("4.json", 4, "running", R"(,"workflowRun":"x-3")");
  mission("5.json", 5, "merged", R"(,"workflowRun":"7-1")");
  mission("6.json", 6, "running", R"(,"workflowRun":"7-1","aborted":true)");
  mission("8.json", 8, "planning");
  mission("9.json", 9, "running", R"(,"workflowRun":"17-1")");
  // Mission 8 has no workflowRun and is found only through this step. A fraction or a quoted
  // number is no mission id, and 5 stays out because it is merged.
  run(1, true, step_with("8") + "," + step_with("1.5") + "," + step_with("\"9\"") + "," + step_with("5"));
  auto found = open_workflow_missions(data.path(), "shop-0a1b2c3d", workflows, 7);
  EXPECT_EQ(found.missions, (std::vector<std::int64_t>{1, 2, 8}));
  EXPECT_FALSE(found.lock_holder_alive);
  EXPECT_FALSE(found.running_run);
  EXPECT_TRUE(open_workflow_missions(data.path(), "nowhere-00000000", workflows, 7).missions.empty());
}

TEST_F(WorkflowMissionsTest, ALiveLockHolderNamesTheNewestUnfinishedRun) {
  run(1, false, "");
  run(2, false, "");
  run(3, true, "");
  // White space around the process number must be tolerated.
  write_bytes(workflows / "runs" / "7" / "lock", fmt::format(" {}\n", ::getpid()));
  auto found = open_workflow_missions(data.path(), "shop-0a1b2c3d", workflows, 7);
  EXPECT_TRUE(found.lock_holder_alive);
  // Runs 1 and 2 are unfinished and 3 has ended; all started at 1, so the number decides.
  EXPECT_EQ(found.running_run, 2);

  // A lock naming a process that has ended: nobody holds the workflow.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // The child has been waited for, so its number no longer names a process.
  write_bytes(workflows / "runs" / "7" / "lock", std::to_string(child));
  found = open_workflow_missions(data.path(), "shop-0a1b2c3d", workflows, 7);
  EXPECT_FALSE(found.lock_holder_alive);
  EXPECT_FALSE(found.running_run);
}

}  // namespace
}  // namespace bm::workflow
