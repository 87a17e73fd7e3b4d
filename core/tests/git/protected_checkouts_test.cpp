/*
 * Checks which branches and checkouts are protected from direct code changes, and that the guard
 * is set up in just those. The verdict for one folder depends on its branch name, on whether it is
 * the main checkout or a linked worktree, and on the merge target passed in; the tests vary these
 * one at a time on real worktrees. guard_protected_checkouts applies such rules to a repository's
 * checkouts, taking the target from the hub folder that merge_target reads.
 */
#include "git/protected_checkouts.h"

#include <gtest/gtest.h>
#include <optional>

#include "git/merge_target.h"
#include "git_fixture.h"
#include "support/env.h"

namespace bm::git {
namespace {
namespace fs = std::filesystem;
using namespace testing;

// After outer blanks and "refs/heads/" are removed, the name must be exactly "brindlemor" or go on
// with a dash, so "brindlemorx" is no work branch.
TEST(LooseWork, WorkBranchNamesOfAnyUser) {
  static const struct {
    const char* name;
    bool work;
  } cases[] = {{"brindlemor", true},        {" brindlemor-12 ", true}, {"refs/heads/brindlemor", true},
               {"refs/heads/brindlemor-x", true}, {"brindlemorx", false},  {"refs/heads/", false},
               {"feature/brindlemor", false}};
  for (const auto& c : cases) EXPECT_EQ(is_brindlemor_branch(c.name), c.work) << c.name;
}

TEST(LooseWork, VerdictFollowsBranchCheckoutAndTarget) {
  Repo repo;
  auto linked = repo.path().parent_path() / "linked";
  repo.git({"worktree", "add", "-q", "-b", "feature", linked.string()});

  // No target is given, so the name "main" alone protects this checkout.
  EXPECT_TRUE(must_hand_changes_to_missions(repo.path(), std::nullopt));
  EXPECT_NE(log_text().find("agents in " + repo.path().string() +
                            " (on 'main', target '', protected true) hand code changes to missions"),
            std::string::npos);
  // A linked worktree on an ordinary branch is free as long as that branch is not the target. The
  // same folder turns protected below once the target is "feature", blanks around it ignored.
  EXPECT_FALSE(must_hand_changes_to_missions(linked, std::string("develop")));
  EXPECT_NE(log_text().find("(on 'feature', target 'develop', protected false) may change code there"),
            std::string::npos);
  EXPECT_TRUE(must_hand_changes_to_missions(linked, std::string(" feature ")));

  // A work branch name protects a linked worktree even without a target.
  testing::git_ok(linked, {"checkout", "-q", "-b", "brindlemor-12"});
  EXPECT_TRUE(must_hand_changes_to_missions(linked, std::nullopt));

  // The main checkout is protected whenever there is a target, even on a branch that is neither
  // the target nor specially named. Without a target its branch name decides, and "topic" is free.
  repo.git({"checkout", "-q", "-b", "topic"});
  EXPECT_TRUE(must_hand_changes_to_missions(repo.path(), std::string("develop")));
  EXPECT_FALSE(must_hand_changes_to_missions(repo.path(), std::nullopt));
  EXPECT_EQ(protected_top_level(repo.path(), std::nullopt), std::nullopt);
  // The path comes back resolved, without the "/." that was passed in.
  EXPECT_EQ(protected_top_level(repo.path() / ".", std::string("x")), fs::canonical(repo.path()).string());

  bm::testing::TempDir plain;
  // Outside a repository the answer is false whatever the target, and no verdict is logged.
  auto before = log_text();
  EXPECT_FALSE(must_hand_changes_to_missions(plain.path(), std::string("main")));
  EXPECT_EQ(log_text(), before);
}

TEST(ProtectedCheckouts, GuardGoesToTheCheckoutAndWorktreesOnProtectedBranches) {
  Repo repo;
  auto base = repo.path().parent_path();
  // Creates the worktree beside the repository and returns its folder for the comparisons below.
  auto add = [&](const char* name, std::vector<std::string> extra) {
    std::vector<std::string> args = {"worktree", "add", "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back((base / name).string());
    repo.git(args);
    return base / name;
  };
  auto work = add("work", {"-b", "brindlemor-7"});
  auto master = add("master", {"-b", "master"});
  add("feature", {"-b", "feature"});
  add("detached", {"--detach"});
  auto develop = add("develop", {"-b", "develop"});
  auto gone = add("gone", {"-b", "brindlemor-gone"});
  // Deleted behind git's back, so git still lists this worktree; the guard has to pass over it
  // although its branch name is protected.
  fs::remove_all(gone);

  bm::testing::TempDir hub;
  write_file(hub.path() / "target", "develop\n");
  // This target is the one reason for "develop" to be guarded.
  EXPECT_EQ(merge_target(hub.path()), "develop");

  auto handled = guard_protected_checkouts(repo.path(), "/opt/companion", hub.path());
  std::vector<fs::path> folders;
  for (const auto& [folder, outcome] : handled) {
    folders.push_back(folder);
    EXPECT_TRUE(outcome) << folder << ": " << outcome.error();
  }
  // "feature" and the detached worktree are on no protected branch, and "gone" has no folder. The
  // list does not follow the order of creation above.
  EXPECT_EQ(folders, (std::vector<fs::path>{repo.path(), develop, master, work}));
  // The hub is read from the worktree's own configuration, not from the one shared by the whole
  // repository.
  EXPECT_EQ(testing::git_ok(develop, {"config", "--worktree", "--get", "brindlemor.guardHub"}),
            hub.path().string() + "\n");

  // Without a hub only the name rules hold.
  handled = guard_protected_checkouts(repo.path(), "/opt/companion", std::nullopt);
  folders.clear();
  for (const auto& [folder, outcome] : handled) folders.push_back(folder);
  EXPECT_EQ(folders, (std::vector<fs::path>{repo.path(), master, work}));  // in the order git lists them
}

TEST(ProtectedCheckouts, MergeTargetReadsTheTargetFile) {
  // Fixes the work branch, which is the fallback below, so the result does not depend on who runs
  // the test.
  bm::testing::ScopedEnv work("BRINDLEMOR_WORK_BRANCH", "brindlemor-test");
  bm::testing::TempDir hub;
  EXPECT_EQ(merge_target(hub.path()), "brindlemor-test");
  // A dash or a blank file means no target at all, unlike a missing file, which gives the work
  // branch.
  write_file(hub.path() / "target", " - ");
  EXPECT_EQ(merge_target(hub.path()), std::nullopt);
  write_file(hub.path() / "target", " \n");
  EXPECT_EQ(merge_target(hub.path()), std::nullopt);
  // main and master are not accepted as targets, with or without "refs/heads/"; the work branch
  // takes their place.
  write_file(hub.path() / "target", "main");
  EXPECT_EQ(merge_target(hub.path()), "brindlemor-test");
  write_file(hub.path() / "target", "refs/heads/master\n");
  EXPECT_EQ(merge_target(hub.path()), "brindlemor-test");
  write_file(hub.path() / "target", " release/2\n");
  EXPECT_EQ(merge_target(hub.path()), "release/2");
}

}  // namespace
}  // namespace bm::git
