#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>

#include "../git/git_fixture.h"
#include "hub/mission_record.h"
#include "mission/hub_context.h"
#include "mission_builders.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "test_names.h"

namespace bm::mission::testing {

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

// The wall clock as Unix seconds, the unit of usage limits and their retries.
double unix_now();

// A project hub whose agent PATH (`agent_path`) holds stand-in agent commands, with
// helpers to read and change stored missions.
class AgentProjectTest : public ProjectHubTest {
 protected:
  bm::testing::TempDir bin{"agent-bin"};
  std::string agent_path;
  void SetUp() override;
  // Puts stand-in commands into a folder.
  static void install_agents(const std::filesystem::path& folder, std::initializer_list<const char*> names);
  hub::Mission stored(std::int64_t id) const;
  hub::Mission edit(std::int64_t id, const std::function<void(hub::Mission&)>& change) const;
  // Marks the engine limited for an hour in the project's data folder.
  void limit(const char* engine) const;
};

}  // namespace bm::mission::testing
