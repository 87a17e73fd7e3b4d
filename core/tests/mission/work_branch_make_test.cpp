/*
 * Tests how a repository gets its work branch and how missions and later commits follow it.
 * create_work_branch picks a starting point and returns its name; make_work_branch_with_missions
 * also moves open missions from earlier branch names to the new one; carry_earlier_work_branches
 * does this for a hub and its repository and can be repeated as the earlier branch grows. The
 * tests build real repositories and check branch tips, saved missions and the log.
 */
#include "mission/worktrees/work_branch_make.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "git/git_fixture.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "support/env.h"
#include "test_names.h"

namespace bm::mission {
namespace {
namespace fs = std::filesystem;
using namespace testing;

constexpr const char* kWork = "brindlemor-tester";

// Gives the commit id a name points to. git ends its output with a newline, which is cut off so
// that ids can be compared.
std::string rev(const fs::path& repo, const std::string& name) {
  auto out = git_ok(repo, {"rev-parse", name});
  out.pop_back();
  return out;
}

// A repository and a separate hub folder, with the work branch's name set in the environment for
// as long as the object lives. hub is initialised from hub_dir and so has to be declared after it.
struct WorkRepo {
  bm::testing::ScopedEnv work{"BRINDLEMOR_WORK_BRANCH", kWork};
  Repo repo;
  bm::testing::TempDir hub_dir{"bm-hub"};
  fs::path hub = hub_dir.path();
  // A commit on a new branch from main, the checkout back on main.
  std::string branch_with_commit(const std::string& name, const std::string& file) const {
    repo.git({"checkout", "-q", "-b", name, "main"});
    repo.write(file, name + "\n");
    auto id = repo.commit_all(name + " work");
    repo.git({"checkout", "-q", "main"});
    return id;
  }
  // A failed ASSERT leaves this helper but not the test that called it.
  void mission(std::int64_t id, const std::string& status, const std::string& base) const {
    hub::Mission m;
    m.id = id;
    m.title = "m" + std::to_string(id);
    m.status = status;
    m.base_branch = base;
    ASSERT_TRUE(hub::save_mission(hub, m));
  }
  // Empty both when the mission does not read and when it has no base branch.
  std::optional<std::string> base_of(std::int64_t id) const {
    auto m = hub::read_mission_file(hub, id);
    return m ? m->base_branch : std::nullopt;
  }
};

TEST(WorkBranchMaking, StartingPointPrefersRemoteThenEarlierWorkThenMain) {
  WorkRepo w;
  auto earlier = w.branch_with_commit("brindlemor", "e");
  EXPECT_EQ(create_work_branch(w.repo.path(), kWork), "brindlemor");
  EXPECT_EQ(rev(w.repo.path(), kWork), earlier);
  EXPECT_NE(log_text().find(std::string("made the branch ") + kWork + " from brindlemor in "), std::string::npos);

  // A clone: the remote's work branch wins over an earlier branch with more commits.
  bm::testing::TempDir dir;
  auto clone = dir.path() / "clone";
  git_ok(dir.path(), {"clone", "-q", w.repo.path().string(), clone.string()});
  git_ok(clone, {"branch", "brindlemor", "origin/brindlemor"});
  // The remote has no brindlemor-other, so the local earlier branch is the start. That new branch
  // is then deleted, so it plays no part in the next choice.
  EXPECT_EQ(create_work_branch(clone, "brindlemor-other"), "brindlemor");  // the local earlier branch first
  git_ok(clone, {"branch", "-D", "brindlemor-other"});
  // Here origin's work branch and the local brindlemor point to the same commit, so the returned
  // name is what shows which one was picked.
  EXPECT_EQ(create_work_branch(clone, kWork), std::string("origin/") + kWork);
}

TEST(WorkBranchMaking, HeadIsTheLastStartAndAnEmptyRepositoryGetsNothing) {
  bm::testing::ScopedEnv work("BRINDLEMOR_WORK_BRANCH", kWork);
  Repo repo;
  // With main renamed and no remote or earlier work branch, just HEAD is left to start from.
  repo.git({"branch", "-m", "main", "trunk"});
  EXPECT_EQ(create_work_branch(repo.path(), kWork), "HEAD");

  bm::testing::TempDir empty;
  git_ok(empty.path(), {"init", "-q"});
  // The in-process reader's own counting line is not this code's to write.
  bm::testing::ScopedEnv no_reader("BRINDLEMOR_GIT_INPROC", "0");
  auto before = log_text();
  // A fresh repository has no commit for a branch to point to, so the result is empty and nothing
  // is logged.
  EXPECT_EQ(create_work_branch(empty.path(), kWork), std::nullopt);
  EXPECT_EQ(log_text(), before);
}

TEST(WorkBranchMaking, OpenMissionsOfEarlierNamesFollowTheNewBranch) {
  WorkRepo w;
  w.mission(1, "running", "brindlemor");
  w.mission(2, "merged", "brindlemor");
  w.mission(3, "planning", "feature");
  // The repository has no branch called brindlemor, so the work branch starts from main. Missions
  // are matched by the base name they store: 1 follows, 2 is already merged and stays, and 3 has a
  // base that is not an earlier work branch.
  auto made = make_work_branch_with_missions(w.hub, kWork, w.repo.path());
  ASSERT_TRUE(made);
  EXPECT_EQ(made->first, "main");
  EXPECT_EQ(made->second, std::vector<std::int64_t>{1});
  EXPECT_EQ(w.base_of(1), kWork);
  EXPECT_EQ(w.base_of(2), "brindlemor");
  EXPECT_EQ(w.base_of(3), "feature");
  EXPECT_NE(log_text().find("retargeted 1 open mission(s) in " + w.repo.path().string() + " from 'brindlemor' to '" +
                            kWork + "': [\"1\"]"),
            std::string::npos);
  EXPECT_NE(log_text().find(std::string("work branch '") + kWork + "' of " + w.repo.path().string() +
                            " made from main: 1 open mission(s) follow it"),
            std::string::npos);

  auto before = log_text();
  // Retargeting a name to itself, or from an empty name, changes nothing and logs nothing.
  EXPECT_TRUE(retarget_open_missions(w.hub, "feature", "feature", w.repo.path()).empty());
  EXPECT_TRUE(retarget_open_missions(w.hub, "", "x", w.repo.path()).empty());
  EXPECT_EQ(log_text(), before);
  // Planning counts as open, so mission 3 moves once its own base is named.
  EXPECT_EQ(retarget_open_missions(w.hub, "feature", "other", w.repo.path()), std::vector<std::int64_t>{3});
}

TEST(WorkBranchCarry, EarlierBranchAheadMovesTheWorkBranchUpDivergedIsKept) {
  WorkRepo w;
  w.branch_with_commit("brindlemor", "e");
  git::testing::write_file(w.hub / "target", "brindlemor\n");
  w.mission(5, "waiting", "brindlemor");

  // The first call does it all at once: it removes the target file that names the earlier branch,
  // creates the work branch at that branch's tip and moves mission 5 over.
  carry_earlier_work_branches(w.hub, w.repo.path());
  EXPECT_FALSE(fs::exists(w.hub / "target"));
  EXPECT_NE(log_text().find("target 'brindlemor' of " + w.hub.filename().string() + " was an earlier work branch"),
            std::string::npos);
  EXPECT_EQ(rev(w.repo.path(), kWork), rev(w.repo.path(), "brindlemor"));
  EXPECT_EQ(w.base_of(5), kWork);

  // The earlier branch moves on: the work branch, checked out in a worktree, follows it.
  auto linked = w.repo.path().parent_path() / "work";
  w.repo.git({"worktree", "add", "-q", linked.string(), kWork});
  // The extra commit needs the earlier branch checked out; main is restored before the next carry.
  w.repo.git({"checkout", "-q", "brindlemor"});
  w.repo.write("e2", "more\n");
  auto ahead = w.repo.commit_all("more earlier work");
  w.repo.git({"checkout", "-q", "main"});
  carry_earlier_work_branches(w.hub, w.repo.path());
  // The linked worktree's HEAD and its files must move together. If just the branch moved, e2
  // would be missing from the folder.
  EXPECT_EQ(rev(linked, "HEAD"), ahead);
  EXPECT_TRUE(fs::exists(linked / "e2"));
  EXPECT_NE(log_text().find(std::string("'") + kWork + "' moved up to 'brindlemor' in "), std::string::npos);

  // Diverged: logged and nothing moves.
  git::testing::write_file(linked / "w", "w\n");
  // From here each branch gets a commit of its own, so neither can be moved up to the other
  // without losing one.
  git_ok(linked, {"add", "w"});
  git_ok(linked, {"commit", "-q", "-m", "work only"});
  auto work_tip = rev(linked, "HEAD");
  w.repo.git({"checkout", "-q", "brindlemor"});
  w.repo.write("e3", "x\n");
  w.repo.commit_all("earlier only");
  w.repo.git({"checkout", "-q", "main"});
  carry_earlier_work_branches(w.hub, w.repo.path());
  EXPECT_EQ(rev(linked, "HEAD"), work_tip);
  EXPECT_NE(log_text().find(std::string("'brindlemor' and '") + kWork + "' in " + w.repo.path().string() +
                            " each hold commits the other lacks: 'brindlemor' kept"),
            std::string::npos);
}

// The earlier branch exists and could serve as a start, but with HEAD on no branch the carry makes
// no work branch. The lookup of its ref is therefore expected to fail.
TEST(WorkBranchCarry, DetachedCheckoutDoesNothing) {
  WorkRepo w;
  w.branch_with_commit("brindlemor", "e");
  w.repo.git({"checkout", "-q", "--detach"});
  carry_earlier_work_branches(w.hub, w.repo.path());
  EXPECT_FALSE(
      git::testing::git_try(w.repo.path(), {"rev-parse", "-q", "--verify", std::string("refs/heads/") + kWork}).first);
}

}  // namespace
}  // namespace bm::mission
