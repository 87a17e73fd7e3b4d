#include "mission_test_support.h"

#include "git/protected.h"
#include "reliability/reporting.h"

namespace bm::mission::testing {

Mission plain_mission(std::int64_t id, std::string status) {
  Mission m;
  m.id = id;
  m.title = "Title";
  m.goal = "Goal";
  m.status = std::move(status);
  return m;
}

Criterion criterion(std::int64_t id, std::string text) {
  Criterion c;
  c.id = id;
  c.text = std::move(text);
  return c;
}

void write_reporting_consent(const std::filesystem::path& data, std::string install, std::int64_t accepted_at) {
  reliability::ReportingSettings record;
  record.consent_version = 1;
  record.accepted_at = accepted_at;
  record.install = std::move(install);
  ASSERT_TRUE(reliability::write_reporting_settings(data, record));
}

void ProjectHubTest::SetUp() {
  git::clear_work_branch_cache_for_testing();
  auto opened = hub_for_project(data.path(), repo.path());
  ASSERT_TRUE(opened) << opened.error();
  hub = *opened;
}

}  // namespace bm::mission::testing
