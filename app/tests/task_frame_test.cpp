/*
 * Checks how run_body and run_blocking turn a command's outcome, be it a value, an error or a
 * throw, into a result for the caller and a line in the log. Each test opens a LogSince before it
 * runs a body and then counts the lines written from there on. The program arguments and the
 * repeat table are shared state, so they are reset around the tests and between cases.
 */
#include "task_frame.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "reliability/failure_reporting.h"
#include "reliability/reporting.h"
#include "run_modes.h"
#include "support/app_log.h"
#include "system/paths.h"

namespace bm::app {
namespace {

class TaskFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    reliability::clear_repeat_table();
    ASSERT_TRUE(reliability::record_consent(system::data_dir(), true));
  }
  void TearDown() override { set_program_args({}); }
};

TEST_F(TaskFrame, AFailingBodyIsReportedOnceUnderItsCommandOutsideSmokeAndMeasuringRuns) {
  struct Case {
    // The third case puts the flag second, so the whole argument list has to be searched.
    std::vector<std::string> args;
    bool reported;
  } cases[] = {{{}, true}, {{"--smoke"}, false}, {{"--verbose", "--measure"}, false}};
  for (const auto& c : cases) {
    // The cases fail with the same command and text, so a repeat remembered from one could
    // otherwise hide the report of the next.
    reliability::clear_repeat_table();
    set_program_args(c.args);
    bm::testing::LogSince log;
    auto outcome = run_body("start_mission", {}, [] { return shell::CommandResult(std::unexpected("Merge failed.")); });
    EXPECT_EQ(outcome.error(), "Merge failed.");
    EXPECT_EQ(log.count("recorded error.operation from command start_mission: Merge failed."), c.reported ? 1u : 0u);
  }
}

TEST_F(TaskFrame, AnEscapedFailureIsRejectedWithItsTextAndReportedOnlyByReportingBodies) {
  bm::testing::LogSince log;
  // The return type must be spelled out, as a lambda that only throws would be deduced to return
  // void.
  auto thrown = [] () -> shell::CommandResult { throw std::runtime_error("index out of range"); };
  EXPECT_EQ(run_body("create_issue", {}, thrown).error(), "index out of range");
  EXPECT_EQ(run_body("conversation", {.reports = false, .releases_memory = true}, thrown).error(),
            "index out of range");
  EXPECT_EQ(log.count("from command create_issue: index out of range"), 1u);
  EXPECT_FALSE(log.has("from command conversation"));
}

TEST_F(TaskFrame, ASuccessReportsNothingAndKeepsItsValue) {
  bm::testing::LogSince log;
  auto outcome = run_body("read_text", {.reports = true, .releases_memory = true}, [] { return shell::CommandResult(Json("x")); });
  EXPECT_EQ(outcome.value(), "x");
  EXPECT_FALSE(log.has("recorded "));
}

TEST_F(TaskFrame, BlockingWorkRecordsItsFailureAndTurnsAThrowIntoTheTaskText) {
  bm::testing::LogSince log;
  auto refused = run_blocking("project_files", [] { return shell::CommandResult(std::unexpected("No such file.")); });
  EXPECT_EQ(refused.error(), "No such file.");
  EXPECT_EQ(log.count("from command project_files: No such file."), 1u);

  // The message holds a quote, a line break and a backslash, which must come out escaped in the
  // task text.
  auto panicked = run_blocking("file_open", []() -> shell::CommandResult {
    throw std::runtime_error("bad \"index\"\n\\ at 3");
  });
  ASSERT_FALSE(panicked);
  std::string text = panicked.error();
  ASSERT_TRUE(text.starts_with("task ")) << text;
  // The number is read from the text itself, as it isn't known beforehand: in "task 12 panicked"
  // the next space is at 7, so two characters are taken from index 5.
  std::string number = text.substr(5, text.find(' ', 5) - 5);
  EXPECT_EQ(text, "task " + number + " panicked with message \"bad \\\"index\\\"\\n\\\\ at 3\"");
  EXPECT_EQ(log.count("from command file_open: task " + number + " panicked"), 1u);

  // An int carries no message, so the text must end right after "panicked".
  auto odd = run_blocking("file_open", []() -> shell::CommandResult { throw 42; });
  ASSERT_FALSE(odd);
  EXPECT_TRUE(odd.error().ends_with(" panicked")) << odd.error();
  EXPECT_NE(odd.error(), "task " + number + " panicked");  // every task has its own number

  // The next run of the same command runs normally.
  EXPECT_EQ(run_blocking("file_open", [] { return shell::CommandResult(Json(true)); }).value(), true);

  set_program_args({"--smoke-restore"});
  // The same failure was already reported above. Without this, the silence could come from the
  // repeat table and not from the flag.
  reliability::clear_repeat_table();
  bm::testing::LogSince quiet;
  EXPECT_EQ(run_blocking("project_files", [] { return shell::CommandResult(std::unexpected("No such file.")); })
                .error(),
            "No such file.");
  EXPECT_FALSE(quiet.has("from command project_files"));
}

}  // namespace
}  // namespace bm::app
