/*
 * Gives command tests a registered dispatcher over a temporary project folder and the hub created
 * for it. SetUp fills hub and key, records consent and clears state that would outlive a test, so
 * the helpers depend on it having run. Tests then go through call() or create() and check the
 * outcome by reading the hub's files with stored() and issue_files().
 */
#pragma once
#include <gtest/gtest.h>

#include <fstream>

#include "commands/issues.h"
#include "commands/registry.h"
#include "hub/hub_folders.h"
#include "hub/hub_issue.h"
#include "hub/issue_record.h"
#include "reliability/failure_reporting.h"
#include "reliability/reporting.h"
#include "run_modes.h"
#include "shell/dispatcher.h"
#include "shell/work_pool.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::app::commands {

namespace fs = std::filesystem;

inline std::string log_text() { return bm::testing::read_text(system::log_dir() / "brindlemor.log"); }

inline void write_text(const fs::path& path, std::string_view text) { bm::testing::write_file(path, text); }

using bm::testing::read_text;

// A real project folder with its hub, as the project list makes them.
class HubCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_all(dispatcher);
    set_program_args({});
    // Commands run only after consent; their failures are then reported.
    ASSERT_TRUE(reliability::record_consent(system::data_dir(), true));
    reliability::clear_repeat_table();
    set_comment_hand_off(nullptr);
    hub = hub::hub_folder_name(project.path(), system::data_dir(), "");
    ASSERT_TRUE(hub::create_hub_folder(hub, project.path()));
    // Commands know a project by its hub's folder name, not by its path.
    key = hub.filename().string();
  }
  void TearDown() override {
    // A hand-off set by a test may refer to that test's locals, which are gone by now.
    set_comment_hand_off(nullptr);
    std::error_code ec;
    fs::remove_all(hub, ec);
  }
  shell::CommandResult call(std::string_view name, Json args) { return dispatcher.call(name, args); }
  // extra adds or replaces arguments by key. A refused call fails the test and gives an empty
  // Json, so the missing value is not read.
  Json create(std::string_view title, Json extra = Json::object()) {
    Json args = {{"project", key}, {"title", title}, {"body", "the body"}};
    args.update(extra);
    auto made = call("create_issue", args);
    EXPECT_TRUE(made) << made.error();
    return made ? *made : Json();
  }
  hub::Issue stored(std::int64_t id) {
    auto issue = hub::read_hub_issue(hub, id);
    EXPECT_TRUE(issue);
    return issue ? *issue : hub::Issue{};
  }
  std::size_t issue_files() {
    std::size_t n = 0;
    std::error_code ec;
    // With the error code, a missing issues folder counts as 0 files instead of throwing.
    for (fs::directory_iterator it(hub / "issues", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".json") ++n;
    return n;
  }
  void archive(std::int64_t id) {
    fs::create_directories(hub / "issues" / "archive");
    fs::rename(hub::active_issue_path(hub, id), hub::archived_issue_path(hub, id));
  }

  testing::TempDir project{"bm-shop"};
  fs::path hub;
  std::string key;
  // Must stand before dispatcher, which is built on it and destroyed first.
  shell::WorkPool pool{1};
  shell::Dispatcher dispatcher{pool};
};

}  // namespace bm::app::commands
