#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "../git/git_fixture.h"
#include "mission/hub_context.h"
#include "mission/mission_record.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::mission::testing {

// A record with only the required fields.
Mission plain_mission(std::int64_t id, std::string status = "planning");
Criterion criterion(std::int64_t id, std::string text);
// A reporting record in the data folder that holds the user's consent.
void write_reporting_consent(const std::filesystem::path& data, std::string install = std::string(32, 'a'),
                             std::int64_t accepted_at = 5);

// A project repository on main with its hub in a private data folder; the work branch
// is fixed to "brindlemor-work".
class ProjectHubTest : public ::testing::Test {
 protected:
  bm::testing::ScopedEnv work_branch{"BRINDLEMOR_WORK_BRANCH", "brindlemor-work"};
  bm::testing::TempDir data{"project-data"};
  bm::git::testing::Repo repo{"proj"};
  Hub hub;

  void SetUp() override;
};

}  // namespace bm::mission::testing
