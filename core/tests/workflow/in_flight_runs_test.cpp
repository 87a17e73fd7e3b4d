/*
 * Checks how a run number is read from a text and how a guard object ends a run in flight. When
 * the guard goes out of scope, the run leaves the in-flight set, and the lock and token files go
 * too if the lock is still this process's own and was not marked released.
 */
#include "workflow/in_flight_runs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "workflow/run_lock.h"

namespace bm::workflow {
namespace {
namespace fs = std::filesystem;

TEST(WorkflowRunNumber, TheFirstOfTwoSignedDecimals) {
  struct {
    const char* text;
    std::optional<std::int64_t> run;
  } cases[] = {
      {"12-3", 12},        {"+12-3", 12},      {"12--3", 12},  {"12-+3", 12},
      {"12", std::nullopt}, {"12-", std::nullopt}, {"12-x", std::nullopt}, {"-12-3", std::nullopt},
      {"x-3", std::nullopt}, {"+-12-3", std::nullopt}, {"9223372036854775808-1", std::nullopt},
      {"9223372036854775807-1", INT64_MAX}, {"12-99999999999999999999", std::nullopt},
  };
  // The first dash after the first number splits the text, so 12--3 is 12 and -3, while -12-3 has
  // nothing before its dash. A second number out of range spoils the whole text.
  for (const auto& c : cases) EXPECT_EQ(workflow_run_number(c.text), c.run) << c.text;
}

TEST(InFlightRun, EndingTheGuardFreesTheLockUnlessTheRunnerDidAndLeavesTheSet) {
  testing::TempDir dir;
  fs::path workflows = dir / "workflows";
  ASSERT_TRUE(take_run_lock(workflows, 5).value());
  fs::path lock = run_lock_path(workflows, 5);
  fs::path token = lock.parent_path() / "token";
  ASSERT_TRUE(fs::exists(lock));
  ASSERT_TRUE(fs::exists(token));
  {
    add_in_flight_run("flows#5");
    InFlightRun guard("flows#5", workflows, 5);
    EXPECT_TRUE(run_in_flight("flows#5"));
  }
  EXPECT_FALSE(run_in_flight("flows#5"));
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_FALSE(fs::exists(token));

  // Released by the runner: a lock taken since by someone else stays.
  ASSERT_TRUE(take_run_lock(workflows, 5).value());
  {
    add_in_flight_run("flows#5");
    InFlightRun guard("flows#5", workflows, 5);
    // After this the guard only takes the run out of the set.
    guard.mark_released();
  }
  EXPECT_FALSE(run_in_flight("flows#5"));
  EXPECT_TRUE(fs::exists(lock));

  // A lock naming another process is never removed.
  std::ofstream(lock, std::ios::trunc) << "1";
  { InFlightRun guard("flows#5", workflows, 5); }
  EXPECT_TRUE(fs::exists(lock));
}

}  // namespace
}  // namespace bm::workflow
