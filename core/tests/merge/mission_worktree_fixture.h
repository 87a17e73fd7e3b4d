#pragma once
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "../mission/mission_test_support.h"
#include "git/git_fixture.h"
#include "git/output.h"
#include "hub/mission_save.h"
#include "merge/send_back.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::merge::testing {

namespace fs = std::filesystem;
using git::testing::git_ok;
using git::testing::git_try;
using git::testing::write_file;

// Ladder services whose partial abort always refuses and that run no checks.
inline LadderServices refusing_services() {
  LadderServices services;
  services.abort_partly = [](const mission::Hub&, std::int64_t, std::string_view, std::string_view) {
    return std::expected<hub::Mission, std::string>(std::unexpected("no"));
  };
  return services;
}

inline std::string log_since(const std::string& before) { return git::testing::log_text().substr(before.size()); }

// A project on main with a mission worktree on its own branch, based on `base` (main
// unless a test sets it before SetUp); the project folder stays on main.
class MissionWorktreeTest : public mission::testing::ProjectHubTest {
 public:
  std::string base = "main";
  bm::testing::ScopedEnv patience{"BRINDLEMOR_MERGE_PATIENCE_MS", "50"};
  bm::testing::TempDir trees{"mission-trees"};
  fs::path worktree;

  void SetUp() override {
    ProjectHubTest::SetUp();
    repo.write("app.txt", "one\ntwo\nthree\n");
    repo.write("code.c", "int a = 1;\nint b = 2;\nint c = 3;\n");
    repo.commit_all("start");
    if (base != "main") repo.git({"branch", base});
    worktree = trees / "m1";
    repo.git({"worktree", "add", "-q", "-b", "mission-1", worktree.string(), base});
    auto m = mission::testing::plain_mission(1, "running");
    m.directory = worktree.string();
    m.branch = "mission-1";
    m.base_branch = base;
    m.finished = true;
    ASSERT_TRUE(hub::save_mission(hub.hub_folder, std::move(m)));
  }
  void on_mission(std::string_view file, std::string_view text) {
    write_file(worktree / file, text);
    git_ok(worktree, {"commit", "-qam", "mission work"});
  }
  void on_main(std::string_view file, std::string_view text) {
    if (base != "main") repo.git({"checkout", "-q", base});
    repo.write(file, text);
    repo.commit_all("main moved");
    if (base != "main") repo.git({"checkout", "-q", "main"});
  }
  // A pre-commit hook in the shared hooks folder that prints the words and refuses.
  void refuse_commits_with(std::string_view words) {
    auto hooks =
        fs::path(git::first_line(repo.git({"rev-parse", "--path-format=absolute", "--git-common-dir"}))) / "hooks";
    fs::create_directories(hooks);
    write_file(hooks / "pre-commit", "#!/bin/sh\necho '" + std::string(words) + "'\nexit 1\n");
    fs::permissions(hooks / "pre-commit", fs::perms::owner_all);
  }
  std::string worktree_head() { return git::first_line(git_ok(worktree, {"rev-parse", "HEAD"})); }
  bool merge_in_progress() { return git_try(worktree, {"rev-parse", "-q", "--verify", "MERGE_HEAD"}).first; }
};

// A project whose missions merge into "develop", each in a worktree of its own, with the
// user's grading on. The first commit holds `start_file` (set before SetUp).
class DevelopMissionsTest : public mission::testing::ProjectHubTest {
 public:
  bm::testing::ScopedEnv patience{"BRINDLEMOR_MERGE_PATIENCE_MS", "50"};
  bm::testing::ScopedEnv grading{"BRINDLEMOR_APPROVAL", "all"};
  bm::testing::TempDir trees{"develop-trees"};
  std::string start_file = "app.txt";
  std::string start_text = "one\n";

  void SetUp() override {
    ProjectHubTest::SetUp();
    repo.write(start_file, start_text);
    repo.commit_all("start");
    repo.git({"branch", "develop"});
  }
  // Mission `id` commits its work on "mission-<id>" off "develop" in trees/m<id> and is
  // saved running, after `more` has changed it.
  void add_mission(std::int64_t id, const mission::testing::BranchWork& work,
                   const std::function<void(hub::Mission&)>& more = {}) {
    mission::testing::save_branch_mission(hub.hub_folder, repo.path(), trees / fmt::format("m{}", id), id, work,
                                          more);
  }
  // Mission `id` adds its own file f<id>.txt and checks it with `check`.
  void add_mission(std::int64_t id, const std::string& check, bool finished = true) {
    add_mission(id, {.file = fmt::format("f{}.txt", id),
                     .check = check,
                     .lined = 100.0 + static_cast<double>(id),
                     .finished = finished});
  }
};

}  // namespace bm::merge::testing
