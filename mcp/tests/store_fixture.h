/*
 * Gives the store tests their ground: a temporary folder that BRINDLEMOR_HOME points to, a hub
 * inside it, and short ways to plant JSON records and read them back. The put_ methods write
 * straight to disk, past the store code, so a test can start from any state. Tests then hand ctx
 * to the store and compare files and log text.
 */
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "store/store_json.h"
#include "support/env.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/json.h"
#include "system/log.h"

namespace bm::mcp::testing {

using bm::testing::read_text;
inline void write_text(const std::filesystem::path& path, std::string_view text) {
  bm::testing::write_file(path, text);
}

// A private data folder with one hub "demo-0000abcd" and a view of the log lines
// written since the fixture began.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest()
      : m_home("bm-store"), m_env("BRINDLEMOR_HOME", m_home.path().c_str()), m_approval("BRINDLEMOR_APPROVAL", nullptr) {
    ctx.hub_dir = m_home.path() / "hub" / "demo-0000abcd";
    std::filesystem::create_directories(ctx.hub_dir);
    write_text(ctx.hub_dir / "ticket-prefix", "BRI");
  }

  std::filesystem::path data() const { return m_home.path(); }
  std::filesystem::path issue_path(std::int64_t n) const { return ctx.hub_dir / "issues" / (std::to_string(n) + ".json"); }
  std::filesystem::path archive_path(std::int64_t n) const {
    return ctx.hub_dir / "issues" / "archive" / (std::to_string(n) + ".json");
  }
  std::filesystem::path mission_path(std::int64_t n) const {
    return ctx.hub_dir / "missions" / (std::to_string(n) + ".json");
  }
  // The file name comes from the id inside the JSON, so issue must carry one: id 3 lands in
  // issues/3.json.
  void put_issue(const Json& issue) { write_text(issue_path(issue["id"].get<std::int64_t>()), issue.dump()); }
  void put_archived(const Json& issue) { write_text(archive_path(issue["id"].get<std::int64_t>()), issue.dump()); }
  void put_mission(const Json& mission) {
    write_text(mission_path(mission["id"].get<std::int64_t>()), mission.dump());
  }
  Json file_json(const std::filesystem::path& path) const { return Json::parse(read_text(path)); }

  std::string log() const {
    std::string all = read_text(system::log_dir() / "brindlemor.log");
    // Until mark_log() has run, the start is 0 and the whole text comes back. The size check keeps
    // substr() from throwing when the file is shorter than the mark.
    return all.size() > m_log_start ? all.substr(m_log_start) : std::string();
  }
  void mark_log() { m_log_start = read_text(system::log_dir() / "brindlemor.log").size(); }

  // Must stay above m_env, whose constructor reads this path; members are built in declared order.
  bm::testing::TempDir m_home;
  bm::testing::ScopedEnv m_env;
  bm::testing::ScopedEnv m_approval;
  HubContext ctx;
  std::size_t m_log_start = 0;
};

}  // namespace bm::mcp::testing
