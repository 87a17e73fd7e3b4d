/*
 * Checks how many parallel build jobs are handed to cargo, and that the choice is logged once.
 */
#include "system/cargo_jobs.h"

#include <gtest/gtest.h>

#include "support/app_log.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::system {
namespace {

TEST(BuildJobs, AtMostFourJobsUnlessTheUserSetTheVariable) {
  testing::TempDir data{"bm-jobs"};
  testing::ScopedEnv home{"BRINDLEMOR_HOME", data.path().c_str()};
  testing::LogSince log;
  // Comes first because a call that leaves the user's setting alone must not log.
  EXPECT_TRUE(cargo_build_jobs_for(true, 16).empty()) << "an empty variable still stands";
  EXPECT_FALSE(log.has("builds of sessions"));

  using Jobs = std::vector<std::pair<std::string, std::string>>;
  // The result is the core count held between 1 and 4, so 16 gives 4, 2 stays 2 and 0 becomes 1.
  EXPECT_EQ(cargo_build_jobs_for(false, 16), (Jobs{{"CARGO_BUILD_JOBS", "4"}}));
  EXPECT_EQ(cargo_build_jobs_for(false, 2), (Jobs{{"CARGO_BUILD_JOBS", "2"}}));
  EXPECT_EQ(cargo_build_jobs_for(false, 0), (Jobs{{"CARGO_BUILD_JOBS", "1"}}));
  // Only the first computed call logs, hence the 16 cores in the text.
  EXPECT_EQ(log.count("builds of sessions"), 1u) << log.text();
  EXPECT_TRUE(
      log.has("memory: builds of sessions, workflow steps and merge checks run CARGO_BUILD_JOBS=4 (16 cores, 512 MB a "
              "rustc)\n"))
      << log.text();

  testing::ScopedEnv empty{"CARGO_BUILD_JOBS", ""};
  EXPECT_TRUE(cargo_build_jobs().empty());
}

}  // namespace
}  // namespace bm::system
