/*
 * Builds sidebar rows from workflow definitions, their run records and lock files, and checks when
 * a row may come from memory instead of the disk. define() and run() write the files, and
 * workflow_rows() combines them. Two layers of reuse lie in between: the finished rows of an idle
 * project, kept for five seconds, and the outcome kept for a runs folder whose stamp has settled.
 * rows_later() steps past the first layer, so that a case can look at the second alone.
 */
#include "project/workflow_rows.h"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "git/git_fixture.h"
#include "project/record_times.h"
#include "project/sidebar_clock.h"
#include "project/workflow_entries.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using git::testing::write_file;

// Makes a folder that was just written look as if it had been left alone for a while; the access
// time and the nanoseconds stay as they were.
void set_mtime_back(const fs::path& path, int seconds) {
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  struct timespec times[2] = {info.st_atim, info.st_mtim};
  times[1].tv_sec -= seconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The child leaves through _exit, so it neither flushes the parent's copied buffers nor runs its
// exit handlers. Waiting for it matters: until it is reaped, an ended child still holds its
// process number and would look alive.
pid_t dead_pid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

workflow::StepResult step(std::string_view state) {
  workflow::StepResult result;
  result.step.kind = "shell";
  result.step.command = "make";
  result.state = state;
  return result;
}

class WorkflowRows : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_workflow_row_caches_for_testing();
    trim_workflow_caches({});
  }
  void define(int id, std::string_view name, std::string_view more = "") {
    write_file(workflows / fmt::format("{}.json", id),
               fmt::format(R"({{"id":{},"name":"{}","steps":[],"routine":{{"kind":"none"}},"created":100{}}})", id,
                           name, more));
  }
  void run(int workflow, int id, std::vector<workflow::StepResult> steps, bool ended = true) {
    workflow::Run record;
    record.id = id;
    record.workflow = workflow;
    record.source = "manual";
    record.started = 1;
    if (ended) record.ended = 2;
    record.steps = std::move(steps);
    ASSERT_TRUE(workflow::save_run(workflows, record).has_value());
  }
  fs::path runs_of(int workflow) const { return workflows / "runs" / std::to_string(workflow); }
  // A fresh build, past the time the rows of an idle project are reused.
  std::vector<WorkflowRow> rows_later() {
    advance_sidebar_clock_for_testing(std::chrono::seconds(6));
    return workflow_rows(hub, workflows);
  }
  testing::TempDir dir;
  fs::path hub = dir / "hub";
  fs::path workflows = dir / "workflows";
};

TEST_F(WorkflowRows, RowsCarryTheDefinitionAndTheLatestRunsOutcome) {
  define(1, "Nightly", R"(,"folder":"ops")");
  define(2, "Clean");
  define(3, "Fresh");
  run(1, 3, {step("succeeded")});
  // Run 12 has to win over run 3 by number; compared as text, "12" would come before "3" and the
  // row would show a success.
  run(1, 12, {step("succeeded"), step("failed")});
  write_file(runs_of(1) / "notes.json", "{}");
  run(2, 4, {step("failed")});
  run(2, 5, {step("succeeded"), step("skipped")});  // a skip without its marks is no success
  auto rows = workflow_rows(hub, workflows);
  ASSERT_EQ(rows.size(), 3u);
  // The last value comes from the definition's "created" of 100, not from the run times 1 and 2.
  EXPECT_EQ(rows[0], (WorkflowRow{1, "Nightly", "ops", false, true, window_millis(100.0)}));
  EXPECT_TRUE(rows[1].failed);
  EXPECT_EQ(rows[2], (WorkflowRow{3, "Fresh", std::nullopt, false, false, window_millis(100.0)}));
  EXPECT_EQ(workflow_row_to_json(rows[2]),
            Json::parse(fmt::format(R"({{"id":3,"name":"Fresh","folder":null,"running":false,"failed":false,)"
                                    R"("updated":{}}})",
                                    window_millis(100.0))));
}

TEST_F(WorkflowRows, LiveLockMeansRunningAndNeverFailed) {
  define(1, "W");
  run(1, 1, {step("failed")});
  // The blank and the line break around the number must not keep the lock from being recognised.
  write_file(runs_of(1) / "lock", fmt::format(" {}\n", ::getpid()));
  auto rows = workflow_rows(hub, workflows);
  EXPECT_TRUE(rows[0].running);
  EXPECT_FALSE(rows[0].failed);

  write_file(runs_of(1) / "lock", fmt::format("{}", dead_pid()));
  rows = workflow_rows(hub, workflows);  // a running project is never answered from kept rows
  EXPECT_FALSE(rows[0].running);
  EXPECT_TRUE(rows[0].failed);

  // Text behind the digits makes the lock count for nothing. The build before this one found the
  // project idle and kept its rows, so the clock has to move before the new lock is looked at.
  write_file(runs_of(1) / "lock", "12ab");
  EXPECT_FALSE(rows_later()[0].running);
}

TEST_F(WorkflowRows, IdleProjectReusesItsRowsForFiveSeconds) {
  define(1, "W");
  auto first = workflow_rows(hub, workflows);
  define(2, "Added");
  EXPECT_EQ(workflow_rows(hub, workflows), first);
  EXPECT_EQ(rows_later().size(), 2u);
}

TEST_F(WorkflowRows, SettledRunsFolderIsAnsweredFromItsKeptState) {
  define(1, "W");
  run(1, 1, {step("failed")});
  EXPECT_TRUE(workflow_rows(hub, workflows)[0].failed);

  // Just written: read again on every build.
  run(1, 1, {step("succeeded")});
  EXPECT_FALSE(rows_later()[0].failed);

  // Settled and unchanged: the kept state answers, even though the run file changed.
  set_mtime_back(runs_of(1), 10);
  // The stamp moved back differs from the one seen before, so this build reads the success and
  // keeps it for the settled stamp.
  EXPECT_FALSE(rows_later()[0].failed);
  // A record is saved through a rename, which stamps the folder anew; the folder's
  // settled stamp is put back so that only the record differs.
  struct stat settled {};
  ASSERT_EQ(::stat(runs_of(1).c_str(), &settled), 0);
  run(1, 1, {step("failed")});
  struct timespec times[2] = {settled.st_atim, settled.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, runs_of(1).c_str(), times, 0), 0);
  // The record on disk now says failed, so a row without failure proves that the folder's stamp
  // alone decided and the record was not opened.
  EXPECT_FALSE(rows_later()[0].failed);

  // A new run changes the folder.
  run(1, 2, {step("failed")});
  EXPECT_TRUE(rows_later()[0].failed);
}

TEST_F(WorkflowRows, ForgottenRowsAreBuiltAgain) {
  define(1, "W");
  workflow_rows(hub, workflows);
  // No clock step follows: dropping the rows is enough for the next call to see the added
  // definition within the five seconds.
  forget_workflow_rows(hub);
  define(2, "Added");
  EXPECT_EQ(workflow_rows(hub, workflows).size(), 2u);
}

}  // namespace
}  // namespace bm::project
