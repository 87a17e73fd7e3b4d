#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../../core/tests/git/git_fixture.h"
#include "commands/registry.h"
#include "hub/hub_folders.h"
#include "reliability/failure_reporting.h"
#include "reliability/reporting.h"
#include "run_modes.h"
#include "shell/dispatcher.h"
#include "shell/work_pool.h"
#include "support/files.h"
#include "system/paths.h"

namespace bm::app::commands {

namespace fs = std::filesystem;

// A real repository on the project list, with a linked worktree beside it.
class DeskCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_all(dispatcher);
    set_program_args({});
    ASSERT_TRUE(reliability::record_consent(system::data_dir(), true));
    reliability::clear_repeat_table();
    hub = hub::hub_folder_name(repo.path(), system::data_dir(), "");
    ASSERT_TRUE(hub::create_hub_folder(hub, repo.path()));
    key = hub.filename().string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(hub, ec);
    fs::remove_all(linked, ec);
  }
  shell::CommandResult call(std::string_view name, Json args) { return dispatcher.call(name, args); }
  Json ok(std::string_view name, Json args) {
    auto answer = call(name, args);
    EXPECT_TRUE(answer) << name << ": " << answer.error();
    return answer ? *answer : Json();
  }
  std::string refused(std::string_view name, Json args) {
    auto answer = call(name, args);
    EXPECT_FALSE(answer) << name << " answered " << (answer ? answer->dump() : "");
    return answer ? std::string() : answer.error();
  }
  // Adds a linked worktree on a new branch; gives its folder.
  // Mission worktrees live in the worktrees folder; scratch checkouts elsewhere in the
  // temporary folder are not shown.
  fs::path add_worktree(const std::string& branch) {
    fs::path folder = linked / branch;
    repo.git({"worktree", "add", "-q", "-b", branch, folder.string()});
    return folder;
  }

  git::testing::Repo repo{"desk-project"};
  fs::path linked = system::worktrees_root(system::data_dir()) / "desk";
  fs::path hub;
  std::string key;
  shell::WorkPool pool{1};
  shell::Dispatcher dispatcher{pool};
};

}  // namespace bm::app::commands
