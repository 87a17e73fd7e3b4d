#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/desk_fixture.h"
#include "git/output.h"
#include "hub/mission_files.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::app::commands {
namespace {

using git::testing::git_ok;
using git::testing::log_text;

class TuningCommandsTest : public DeskRepoTest {
 protected:
  std::string base_of(int id) {
    auto mission = hub::read_mission_file(hub, id);
    return mission && mission->base_branch ? *mission->base_branch : std::string("?");
  }
  std::size_t worktree_changes() {
    std::size_t n = 0;
    for (const auto& change : hub_changes())
      if (change["project"] == key && change["areas"] == Json::array({"worktrees"})) ++n;
    return n;
  }
  bm::testing::ScopedEnv work_branch{"BRINDLEMOR_WORK_BRANCH", "work"};
  std::string file(std::string_view name) { return bm::testing::read_text(hub / name); }
  bool has(std::string_view name) { return fs::exists(hub / name); }
  void mission(const fs::path& in_hub, int id, std::string_view status, std::string_view base = "main") {
    bm::testing::write_file(
        in_hub / "missions" / fmt::format("{}.json", id),
        fmt::format(R"({{"id":{},"title":"M{}","goal":"g","status":"{}","baseBranch":"{}"}})", id, id, status, base));
  }
};

TEST_F(TuningCommandsTest, BoostIsReadSetAndRefusedForABadKey) {
  mission(hub, 1, "running");
  EXPECT_EQ(ok("project_boost", where()), (Json{{"target", 4}, {"paused", 0}, {"open", 1}}));
  EXPECT_EQ(ok("set_project_boost", where({{"enabled", true}, {"target", 0}})),
            (Json{{"target", 1}, {"paused", 0}, {"open", 1}}));
  EXPECT_EQ(file("boost"), "1\n");
  EXPECT_EQ(ok("set_project_boost", where({{"enabled", true}})), (Json{{"target", 4}, {"paused", 0}, {"open", 1}}));
  EXPECT_EQ(ok("set_project_boost", where({{"enabled", false}, {"target", 7}})),
            (Json{{"target", 0}, {"paused", 0}, {"open", 1}}));
  EXPECT_EQ(file("boost"), "off\n");

  std::string negative = refused("set_project_boost", where({{"enabled", true}, {"target", -2}}));
  EXPECT_NE(negative.find("target"), std::string::npos) << negative;
  EXPECT_EQ(file("boost"), "off\n");
  for (const char* bad : {"", "a/b", ".hidden"}) {
    EXPECT_EQ(refused("project_boost", {{"project", bad}}), "There is no such project.") << bad;
    EXPECT_EQ(refused("set_project_boost", {{"project", bad}, {"enabled", true}}), "There is no such project.");
  }
  EXPECT_TRUE(hub_changes().empty()) << "boost commands announce nothing themselves";
}

TEST_F(TuningCommandsTest, AllBoostsArePausedAndResumedAcrossProjects) {
  git::testing::Repo other{"bm-other"};
  fs::path other_hub = hub::hub_folder_name(other.path(), system::data_dir(), "");
  ASSERT_TRUE(hub::create_hub_folder(other_hub, other.path()));
  std::string other_key = other_hub.filename().string();
  bm::testing::write_file(other_hub / "boost", "off\n");
  bm::testing::write_file(hub / "boost", "6\n");

  Json paused = ok("pause_all_projects_boost", {{"pause", true}});
  EXPECT_EQ(paused[key], (Json{{"target", 0}, {"paused", 6}, {"open", 0}})) << paused.dump();
  EXPECT_EQ(paused[other_key], (Json{{"target", 0}, {"paused", 0}, {"open", 0}})) << paused.dump();
  EXPECT_EQ(file("boost"), "off 6\n");
  EXPECT_EQ(bm::testing::read_text(other_hub / "boost"), "off\n");

  Json resumed = ok("pause_all_projects_boost", {{"pause", false}});
  EXPECT_EQ(resumed[key], (Json{{"target", 6}, {"paused", 0}, {"open", 0}}));
  EXPECT_EQ(file("boost"), "6\n");
  EXPECT_EQ(bm::testing::read_text(other_hub / "boost"), "off\n");
  std::error_code ec;
  fs::remove_all(other_hub, ec);
}

TEST_F(TuningCommandsTest, MergeSettingsAreStoredTrimmedAndTheDefaultRemovesTheFile) {
  EXPECT_EQ(ok("set_project_stack_depth", where({{"depth", 8}})), 8);
  EXPECT_FALSE(has("stack-depth"));
  for (int bad : {0, 3, 16})
    EXPECT_EQ(refused("set_project_stack_depth", where({{"depth", bad}})), fmt::format("Unknown stack depth {}.", bad));
  EXPECT_EQ(ok("set_project_stack_depth", where({{"depth", 2}})), 2);
  EXPECT_EQ(file("stack-depth"), "2\n");
  EXPECT_EQ(refused("set_project_stack_depth", where({{"depth", 5}})), "Unknown stack depth 5.");
  EXPECT_EQ(file("stack-depth"), "2\n") << "a refused value leaves the old one";

  EXPECT_EQ(ok("set_project_pass_wait", where({{"wait", "  5m "}})), "5m");
  EXPECT_EQ(file("pass-wait"), "5m\n");
  EXPECT_EQ(refused("set_project_pass_wait", where({{"wait", " 5M"}})), "Unknown merge line wait '5M'.");
  EXPECT_EQ(ok("set_project_pass_wait", where({{"wait", "10m"}})), "10m");
  EXPECT_FALSE(has("pass-wait"));

  EXPECT_EQ(ok("set_project_finish", where({{"finish", "pr"}})), "pr");
  EXPECT_EQ(file("finish"), "pr\n");
  EXPECT_EQ(refused("set_project_finish", where({{"finish", "rebase"}})), "Unknown finish mode 'rebase'.");
  EXPECT_EQ(ok("set_project_finish", where({{"finish", "merge"}})), "merge");
  EXPECT_FALSE(has("finish"));

  bm::testing::write_file(hub / "finish", "garbled\n");
  bm::testing::write_file(hub / "stack-depth", "+4\n");
  bm::testing::write_file(hub / "pass-wait", "1h\n");
  Json state = ok("project_menu_state", where());
  EXPECT_EQ(state["finish"], "merge");
  EXPECT_EQ(state["stackDepth"], 4);
  EXPECT_EQ(state["passWait"], "10m");
  for (const char* text : {"+", "-1", "4x", "99999999999999999999999", "16"}) {
    bm::testing::write_file(hub / "stack-depth", text);
    EXPECT_EQ(ok("project_menu_state", where())["stackDepth"], 8) << text;
  }
  for (const char* name : {"set_project_stack_depth", "set_project_pass_wait", "set_project_finish", "project_menu_state"})
    EXPECT_EQ(refused(name, {{"project", "../x"}, {"depth", 1}, {"wait", "off"}, {"finish", "pr"}}),
              "There is no such project.")
        << name;
  EXPECT_EQ(worktree_changes(), 0u) << "only the target announces a change";
}

TEST_F(TuningCommandsTest, ANewTargetIsStoredAndTheOpenMissionsFollowIt) {
  repo.git({"branch", "work"});
  repo.git({"branch", "release"});
  mission(hub, 1, "running", "work");
  mission(hub, 2, "merged", "work");
  mission(hub, 3, "planning", "other");
  mission(hub, 4, "waiting", "work");

  EXPECT_EQ(ok("set_project_target", where({{"branch", " release "}})), "release");
  EXPECT_EQ(file("target"), "release\n");
  EXPECT_EQ(base_of(1), "release");
  EXPECT_EQ(base_of(2), "work") << "merged missions stay";
  EXPECT_EQ(base_of(3), "other");
  EXPECT_EQ(base_of(4), "release");
  EXPECT_NE(log_text().find("retargeted 2 open mission(s)"), std::string::npos);
  EXPECT_NE(log_text().find(fmt::format("target branch of {} is now release", key)), std::string::npos);
  EXPECT_EQ(worktree_changes(), 1u);

  // Follow the checked-out branch: main is protected, so the work branch is meant.
  EXPECT_EQ(ok("set_project_target", where({{"branch", nullptr}})), Json(nullptr));
  EXPECT_EQ(file("target"), "-\n");
  EXPECT_EQ(base_of(1), "work");
  EXPECT_EQ(ok("project_menu_state", where())["target"], Json(nullptr));
  EXPECT_NE(log_text().find(fmt::format("target branch of {} is now the checked-out branch", key)), std::string::npos);

  EXPECT_EQ(ok("set_project_target", where({{"branch", "release"}})), "release");
  EXPECT_EQ(ok("set_project_target", where({{"branch", "  "}})), Json(nullptr));
  EXPECT_EQ(file("target"), "-\n");
  EXPECT_EQ(ok("set_project_target", where()), Json(nullptr));

  // A main branch name stands for the work branch: the file goes.
  EXPECT_EQ(ok("set_project_target", where({{"branch", "master"}})), "work");
  EXPECT_FALSE(has("target"));
  EXPECT_EQ(ok("project_menu_state", where())["target"], "work");
  EXPECT_EQ(base_of(1), "work");
  EXPECT_EQ(worktree_changes(), 6u);

  // A project checked out on a branch of its own follows that branch.
  repo.git({"checkout", "-q", "release"});
  EXPECT_EQ(ok("set_project_target", where({{"branch", ""}})), Json(nullptr));
  EXPECT_EQ(base_of(1), "release");
  repo.git({"checkout", "-q", "main"});
}

TEST_F(TuningCommandsTest, TheMenuStateListsEveryKeyInOrder) {
  repo.git({"branch", "work"});
  repo.git({"branch", "dev"});
  repo.git({"branch", "feature/x"});
  fs::path outside = mission_worktrees / "outside";
  repo.git({"worktree", "add", "-q", "-b", "side", outside.string()});
  fs::path inside = repo.path() / "inner";
  repo.git({"worktree", "add", "-q", "-b", "nested", inside.string()});
  repo.write("AGENTS.md", "rules\n");
  bm::testing::write_file(hub / "boost", "off 3\n");
  bm::testing::write_file(hub / "agent-defaults.json", R"({"agent":"codex","agents":{"claude":{"model":"opus-x"}}})");
  mission(hub, 1, "running", "work");
  auto session = [&](const char* id, std::string project, bool slept) {
    Json meta = {{"id", id}, {"project", project}, {"directory", project}};
    if (slept) meta["slept"] = "conversation-1";
    bm::testing::write_file(system::data_dir() / "sessions" / id / "meta.json", meta.dump());
  };

  Json state = ok("project_menu_state", where());
  std::vector<std::string> keys;
  for (auto it = state.begin(); it != state.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"isRepository", "defaults", "modelChoices", "finish", "target", "workBranch",
                                            "branches", "mergeChoices", "defaultBranch", "passWait", "stackDepth",
                                            "boost", "runningSessions", "outsideWorktrees",
                                            "missingInstructionFiles"}));
  EXPECT_EQ(state["isRepository"], true);
  EXPECT_EQ(state["defaults"], Json::parse(R"({"agent":"codex","agents":{"claude":{"model":"opus-x"}}})"));
  EXPECT_EQ(state["modelChoices"]["claude"], (Json{"fable", "opus", "opus-x"}));
  EXPECT_EQ(state["modelChoices"]["muse"], Json::array());
  EXPECT_EQ(state["target"], "work");
  EXPECT_EQ(state["workBranch"], "work");
  EXPECT_EQ(state["branches"], (Json{"dev", "feature/x", "main", "nested", "side", "work"}));
  EXPECT_EQ(state["mergeChoices"], (Json{"main", "dev", "feature/x", "nested", "side"}));
  EXPECT_EQ(state["defaultBranch"], "main");
  EXPECT_EQ(state["boost"], (Json{{"target", 0}, {"paused", 3}, {"open", 1}}));
  EXPECT_EQ(state["outsideWorktrees"], (Json{git::plain_path_string(fs::canonical(outside))})) << state.dump();
  EXPECT_EQ(state["missingInstructionFiles"], (Json{"CLAUDE.md", "MEMORY.md"}));

  EXPECT_EQ(state["runningSessions"], 0);
  std::string folder = hub::read_folder_json(hub)->path;
  session("s-awake", folder, false);
  session("s-asleep", folder, true);
  session("s-elsewhere", folder + "/sub", false);
  EXPECT_EQ(ok("project_menu_state", where())["runningSessions"], 1) << "asleep and other folders do not count";
  std::error_code ec;
  fs::remove_all(system::data_dir() / "sessions", ec);
}

TEST_F(TuningCommandsTest, MergeChoicesAndTheDefaultBranchFollowTheBranchesThereAre) {
  // A repository without main: master and dev, dev offered first.
  repo.git({"branch", "-m", "main", "master"});
  repo.git({"branch", "dev"});
  repo.git({"branch", "alpha"});
  repo.git({"branch", "work"});
  Json state = ok("project_menu_state", where());
  EXPECT_EQ(state["mergeChoices"], (Json{"dev", "alpha", "master"}));
  EXPECT_EQ(state["defaultBranch"], "master");
  // origin's HEAD names the default branch when it has one.
  repo.git({"update-ref", "refs/remotes/origin/alpha", "HEAD"});
  repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/alpha"});
  EXPECT_EQ(ok("project_menu_state", where())["defaultBranch"], "alpha");
  // The effective target never shows among the choices.
  bm::testing::write_file(hub / "target", "dev\n");
  EXPECT_EQ(ok("project_menu_state", where())["mergeChoices"], (Json{"alpha", "master", "work"}));
}

TEST_F(TuningCommandsTest, TheMenuStateOfAProjectWithoutItsFolderKeepsTheSettings) {
  bm::testing::write_file(hub / "finish", "push\n");
  fs::remove(hub / "folder.json");
  Json state = ok("project_menu_state", where());
  EXPECT_EQ(state["isRepository"], false);
  EXPECT_EQ(state["branches"], Json::array());
  EXPECT_EQ(state["mergeChoices"], Json::array());
  EXPECT_EQ(state["defaultBranch"], "");
  EXPECT_EQ(state["runningSessions"], 0);
  EXPECT_EQ(state["finish"], "push");
  EXPECT_EQ(state["workBranch"], "work");
  EXPECT_EQ(state["missingInstructionFiles"], Json::array());
}

}  // namespace
}  // namespace bm::app::commands
