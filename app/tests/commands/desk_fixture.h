#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "../../../core/tests/git/git_fixture.h"
#include "bodies/mission_services.h"
#include "commands/registry.h"
#include "hub/hub_folders.h"
#include "hub/issue_store.h"
#include "reliability/failure_reporting.h"
#include "reliability/reporting.h"
#include "run_modes.h"
#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/work_pool.h"
#include "support/files.h"
#include "system/paths.h"

namespace bm::app::commands {

namespace fs = std::filesystem;

// A real git repository added as a project, with the window's event bus listened to and
// linked worktrees of its own on demand.
class DeskRepoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_all(dispatcher);
    set_program_args({});
    ASSERT_TRUE(reliability::record_consent(system::data_dir(), true));
    reliability::clear_repeat_table();
    hub = hub::hub_folder_name(repo.path(), system::data_dir(), "");
    ASSERT_TRUE(hub::create_hub_folder(hub, repo.path()));
    key = hub.filename().string();
    bus.attach([this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mutex);
      if (name == "hub-changed") changed.push_back(payload);
    });
    bodies::set_mission_events(&bus);
  }
  void TearDown() override {
    bodies::set_mission_events(nullptr);
    std::error_code ec;
    fs::remove_all(hub, ec);
    fs::remove_all(mission_worktrees, ec);
  }
  shell::CommandResult call(std::string_view name, Json args) { return dispatcher.call(name, args); }
  Json ok(std::string_view name, Json args) {
    auto answer = call(name, std::move(args));
    EXPECT_TRUE(answer) << name << ": " << answer.error();
    return answer ? *answer : Json();
  }
  std::string refused(std::string_view name, Json args) {
    auto answer = call(name, std::move(args));
    EXPECT_FALSE(answer) << name << " answered " << (answer ? answer->dump() : "");
    return answer ? std::string() : answer.error();
  }
  Json where(Json extra = Json::object()) {
    Json args = {{"project", key}};
    args.update(extra);
    return args;
  }
  // Adds a linked worktree on a new branch; gives its folder. Mission worktrees live in
  // the worktrees folder; scratch checkouts elsewhere in the temporary folder are not shown.
  fs::path add_worktree(const std::string& branch) {
    fs::path folder = mission_worktrees / branch;
    repo.git({"worktree", "add", "-q", "-b", branch, folder.string()});
    return folder;
  }
  std::vector<Json> hub_changes() {
    std::lock_guard lock(mutex);
    return changed;
  }

  git::testing::Repo repo{"bm-desk"};
  fs::path mission_worktrees = system::worktrees_root(system::data_dir()) / "desk";
  fs::path hub;
  std::string key;
  shell::EventBus bus;
  std::mutex mutex;
  std::vector<Json> changed;  // guarded by mutex
  shell::WorkPool pool{1};
  shell::Dispatcher dispatcher{pool};
};

// The file and worktree command tests' name for the same fixture.
using DeskCommandsTest = DeskRepoTest;

}  // namespace bm::app::commands
