/*
 * Builds the shared ground for mission tests: a hub opened on a temporary repository, executable
 * agent scripts, and helpers that rewrite stored missions. AgentProjectTest's set-up runs the
 * hub's set-up first, because the mission helpers need an open `hub`. Those helpers read the
 * mission file on each call, so a test works from what was saved and not from an older copy in
 * memory.
 */
#include "mission_test_support.h"

#include <chrono>
#include <functional>

#include "../hub/record_test_support.h"
#include "agent/limit_records.h"
#include "git/protected.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "reliability/reporting.h"

namespace bm::mission::testing {

void write_reporting_consent(const std::filesystem::path& data, std::string install, std::int64_t accepted_at) {
  reliability::ReportingSettings record;
  record.consent_version = 1;
  record.accepted_at = accepted_at;
  record.install = std::move(install);
  ASSERT_TRUE(reliability::write_reporting_settings(data, record));
}

void ProjectHubTest::SetUp() {
  // Cleared before the hub opens, so a work branch remembered from an earlier test cannot answer
  // for this repository.
  git::clear_work_branch_cache_for_testing();
  auto opened = hub_for_project(data.path(), repo.path());
  ASSERT_TRUE(opened) << opened.error();
  hub = *opened;
}

double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void AgentProjectTest::SetUp() {
  ProjectHubTest::SetUp();
  install_agents(bin.path(), {"claude", "codex", "grok", "tav"});
  agent_path = bin.path().string();
}

void AgentProjectTest::install_agents(const std::filesystem::path& folder, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    bm::testing::write_bytes(folder / name, "#!/bin/sh\nexit 0\n");
    // Without the execute bit, a PATH search would pass the script over.
    std::filesystem::permissions(folder / name, std::filesystem::perms::owner_all);
  }
}

// The mission must already be on disk, as the result is dereferenced at once.
hub::Mission AgentProjectTest::stored(std::int64_t id) const { return *hub::read_mission_file(hub.hub_folder, id); }

hub::Mission AgentProjectTest::edit(std::int64_t id, const std::function<void(hub::Mission&)>& change) const {
  hub::Mission m = stored(id);
  change(m);
  auto saved = hub::save_mission(hub.hub_folder, m);
  EXPECT_TRUE(saved) << saved.error();
  // A failed save is recorded as a test failure, and the caller then gets the unsaved mission.
  return saved ? *saved : m;
}

void AgentProjectTest::limit(const char* engine) const {
  agent::mark_engine_spent_from_reading(agent::EngineLimitsStore(data.path()), engine, unix_now() + 3600);
}

}  // namespace bm::mission::testing
