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
    std::vector<std::string> args;
    bool reported;
  } cases[] = {{{}, true}, {{"--smoke"}, false}, {{"--verbose", "--measure"}, false}};
  for (const auto& c : cases) {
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

}  // namespace
}  // namespace bm::app
