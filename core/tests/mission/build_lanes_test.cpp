/*
 * Checks how a mission's check commands are sorted into the cargo, gate and independent lanes, and
 * how those that build with cargo are coordinated in one worktree. Sorting goes by the command's
 * words alone or also by the lines of the script it names. A plan is then made from the command
 * list; it supplies the environment for each lane and the paths of the run's files, which are
 * written while the checks run and removed at the end.
 */
#include "mission/checks/build_lanes.h"

#include <gtest/gtest.h>

#include "../git/git_fixture.h"
#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using git::testing::write_file;

TEST(BuildLanes, ClassesFromTheCommandsWords) {
  // Case does not matter, and a cargo command with its own target folder is independent since it
  // does not share the build folder. For check-desktop.sh the argument decides: "ui" is
  // independent, "test" is cargo.
  struct {
    const char* command;
    CheckLane lane;
  } cases[] = {
      {"CARGO TEST -p core", CheckLane::cargo},
      {"cargo test --target-dir /tmp/x", CheckLane::independent},
      {"sh .brindlemor/merge-check.sh", CheckLane::gate},
      {"sh scripts/check-desktop.sh ui", CheckLane::independent},
      {"sh scripts/check-desktop.sh test", CheckLane::cargo},
      {"sh scripts/check-speed-io.sh", CheckLane::cargo},
      {"npm test", CheckLane::independent},
      {"   ", CheckLane::independent},
  };
  for (const auto& c : cases) EXPECT_EQ(check_build_class(c.command), c.lane) << c.command;
}

TEST(BuildLanes, ScriptsAreFoundWithTheirArgument) {
  // The quotes and the closing semicolon are stripped from the argument.
  auto quoted = find_check_script("./scripts/check-foo.sh 'quick';");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->name, "check-foo.sh");
  EXPECT_EQ(quoted->argument, "quick");
  auto redirected = find_check_script("check-foo.sh > log");
  ASSERT_TRUE(redirected);
  // A redirection or a pipe after the script name is shell syntax, not an argument.
  EXPECT_FALSE(redirected->argument);
  EXPECT_FALSE(find_check_script("check-foo.sh | tee")->argument);
  EXPECT_FALSE(find_check_script("sh scripts/check-foo.sh")->argument);
  EXPECT_FALSE(find_check_script("cargo test"));
  // A script is found by its bare name or under scripts/, but not in another folder.
  EXPECT_FALSE(find_check_script("sh tools/check-foo.sh"));
  // Plain cargo commands are left out, and each script is listed without its folder but with its
  // argument, if it has one.
  EXPECT_EQ(prebuild_check_list({"sh scripts/check-a.sh test", "cargo test", "sh scripts/check-b.sh"}),
            (std::vector<std::string>{"check-a.sh test", "check-b.sh"}));
}

TEST(BuildLanes, TheNamedScriptsOwnLinesDecide) {
  bm::testing::TempDir tree{"bm-lanes"};
  // A bm-prebuild line lists arguments before the colon and the build command after it. "test" and
  // "unit" use their own target folder, so they are independent; "lint" is cargo; "ui" has no line
  // and is independent.
  write_file(tree / "scripts/check-desktop.sh",
             "#!/bin/sh\n# bm-prebuild test unit: cargo build --target-dir /tmp/t\n# bm-prebuild lint: cargo clippy\n");
  // The star matches every argument and also none. The lane expected here is cargo, although the
  // line names a target folder, here joined with an equals sign.
  write_file(tree / "scripts/check-all.sh", "# bm-prebuild *: cargo build --target-dir=/tmp/x\r\n");
  // A cargo command inside an ordinary comment does not count, while the indented real one in the
  // next script does.
  write_file(tree / "scripts/check-plain.sh", "#!/bin/sh\n  # cargo test in a comment\necho hi\n");
  write_file(tree / "scripts/check-build.sh", "#!/bin/sh\n  cargo test --workspace\n");
  // Without the colon the first line is a plain comment, so it is the prebuild_or_cargo line that
  // puts this script in the cargo lane.
  write_file(tree / "scripts/check-nocolon.sh", "# bm-prebuild test cargo build\nprebuild_or_cargo x\n");
  // The last scripts named check-rust-lint, check-speed-missing and check-missing do not exist in
  // the tree, so their names alone decide.
  struct {
    const char* command;
    CheckLane lane;
  } cases[] = {
      {"sh scripts/check-desktop.sh test", CheckLane::independent},
      {"sh scripts/check-desktop.sh unit", CheckLane::independent},
      {"sh scripts/check-desktop.sh lint", CheckLane::cargo},
      {"sh scripts/check-desktop.sh ui", CheckLane::independent},
      {"sh scripts/check-all.sh anything", CheckLane::cargo},
      {"sh scripts/check-all.sh", CheckLane::cargo},
      {"sh scripts/check-plain.sh", CheckLane::independent},
      {"sh scripts/check-build.sh", CheckLane::cargo},
      {"sh scripts/check-nocolon.sh test", CheckLane::cargo},
      {"sh scripts/check-rust-lint.sh", CheckLane::independent},
      {"sh scripts/check-speed-missing.sh", CheckLane::cargo},
      {"sh scripts/check-missing.sh", CheckLane::independent},
      {"sh .brindlemor/merge-check.sh", CheckLane::gate},
  };
  for (const auto& c : cases) EXPECT_EQ(check_build_lane(c.command, tree.path()), c.lane) << c.command;
}

TEST(BuildLanes, CoordinationFollowsTheGateAndThePrebuildScript) {
  bm::testing::TempDir tree{"bm-coord"};
  {
    bm::testing::LogSince log;
    // With neither a gate nor a prebuild script there is no build to share; the cargo checks just
    // take turns and get no extra environment.
    auto plan = plan_build_coordination(4, tree.path(), false, {"cargo test -p a", "cargo test -p b"});
    EXPECT_FALSE(plan.shared_prebuild);
    EXPECT_TRUE(log.has("4 serializing 2 cargo check(s) in the same worktree (1 at a time)"));
    ASSERT_TRUE(plan.cargo_done);
    EXPECT_TRUE(lane_environment(CheckLane::cargo, plan).empty());
  }
  {
    bm::testing::LogSince log;
    auto plan = plan_build_coordination(4, tree.path(), true, {"cargo test"});
    EXPECT_TRUE(plan.shared_prebuild);
    EXPECT_TRUE(log.has("4 coordinating 1 cargo check(s) behind shared prebuild (merge-check, serialized)"));
    auto gate = lane_environment(CheckLane::gate, plan);
    // With a gate and one cargo check, the gate gets four variables and the cargo lane two;
    // independent checks get none.
    ASSERT_EQ(gate.size(), 4u);
    EXPECT_EQ(gate[0], std::make_pair(std::string("BM_PREBUILD_MANIFEST"), plan.manifest.string()));
    EXPECT_EQ(gate[2], std::make_pair(std::string("BM_MISSION_CARGO_COUNT"), std::string("1")));
    EXPECT_EQ(gate[3].second, plan.cargo_done->string());
    EXPECT_EQ(lane_environment(CheckLane::cargo, plan).size(), 2u);
    EXPECT_TRUE(lane_environment(CheckLane::independent, plan).empty());
    EXPECT_TRUE(plan.manifest.filename().string().starts_with("bm-mission-4-"));
    EXPECT_TRUE(plan.manifest.string().ends_with("-manifest.json"));
    mark_cargo_done(plan);
    EXPECT_EQ(git::testing::read_file(*plan.cargo_done), "done\n");
    remove_run_files(plan);
    EXPECT_FALSE(fs::exists(*plan.cargo_done));
  }
  {
    // A gate without cargo checks has nothing to build ahead for, so it gets two variables instead
    // of four.
    auto gate_only = plan_build_coordination(4, tree.path(), true, {});
    EXPECT_FALSE(gate_only.shared_prebuild);
    auto env = lane_environment(CheckLane::gate, gate_only);
    ASSERT_EQ(env.size(), 2u);
    EXPECT_EQ(env[0].second, "0");
    EXPECT_EQ(env[1].second, "");
  }
  // The blocks above need a tree without this script; from here on it can take the gate's place as
  // the shared prebuild.
  write_file(tree / "scripts/rust-prebuild.sh", "exit 0\n");
  {
    // Only check-a.sh enters the list, since the other two are bare cargo commands, and one listed
    // script is not enough for a shared prebuild.
    auto one_script =
        plan_build_coordination(4, tree.path(), false, {"sh scripts/check-a.sh", "cargo test", "cargo build"});
    EXPECT_EQ(one_script.checks_list.size(), 1u);
    EXPECT_FALSE(one_script.shared_prebuild);
  }
  {
    bm::testing::LogSince log;
    auto two_scripts =
        plan_build_coordination(4, tree.path(), false, {"sh scripts/check-a.sh x", "sh scripts/check-b.sh"});
    EXPECT_TRUE(two_scripts.shared_prebuild);
    EXPECT_TRUE(log.has("4 coordinating 2 cargo check(s) behind shared prebuild (rust-prebuild, serialized)"));
    write_checks_list(two_scripts);
    EXPECT_EQ(git::testing::read_file(two_scripts.checks_list_file), "check-a.sh x\ncheck-b.sh\n");
    remove_run_files(two_scripts);
    EXPECT_FALSE(fs::exists(two_scripts.checks_list_file));
  }
}

}  // namespace
}  // namespace bm::mission
