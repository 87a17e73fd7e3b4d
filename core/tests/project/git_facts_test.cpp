#include "project/git_facts.h"

#include <gtest/gtest.h>

#include "git/git_fixture.h"
#include "support/env.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using git::testing::RecordingGit;
using git::testing::Repo;

TEST(HeadCommit, FollowsLooseAndPackedRefsAndDetachedHeads) {
  Repo repo;
  std::string head = repo.head();
  EXPECT_EQ(head_commit(repo.path()), head);
  repo.git({"pack-refs", "--all"});
  ASSERT_FALSE(fs::exists(repo / ".git/refs/heads/main"));
  EXPECT_EQ(head_commit(repo.path()), head);
  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(head_commit(repo.path()), head);
  repo.git({"checkout", "-q", "--orphan", "empty"});
  EXPECT_EQ(head_commit(repo.path()), std::nullopt);
  bm::testing::TempDir plain;
  EXPECT_EQ(head_commit(plain.path()), std::nullopt);
}

TEST(HeadCommit, LinkedWorktreeReadsItsOwnHead) {
  Repo repo;
  fs::path linked = repo.path().parent_path() / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  git::testing::write_file(linked / "s.txt", "s");
  git::testing::git_ok(linked, {"add", "."});
  git::testing::git_ok(linked, {"commit", "-q", "-m", "side"});
  EXPECT_EQ(head_commit(linked), git::testing::git_ok(linked, {"rev-parse", "HEAD"}).substr(0, 40));
  EXPECT_EQ(head_commit(repo.path()), repo.head());
  EXPECT_EQ(worktree_git_dir(linked)->parent_path().filename(), "worktrees");
  EXPECT_EQ(worktree_git_dir(repo.path()), std::nullopt);
}

TEST(ProjectWorkBranch, EnvironmentThenRememberedNameThenTheLocalUser) {
  Repo repo;
  {
    bm::testing::ScopedEnv chosen("BRINDLEMOR_WORK_BRANCH", " team-work ");
    EXPECT_EQ(project_work_branch(repo.path()), "team-work");
  }
  bm::testing::ScopedEnv none("BRINDLEMOR_WORK_BRANCH", nullptr);
  bm::testing::ScopedEnv user("USER", "Jo.Doe");
  EXPECT_EQ(project_work_branch(repo.path()), "brindlemor-local-jodoe");
  repo.git({"config", "--local", "brindlemor.workBranch", "brindlemor-jo"});
  EXPECT_EQ(project_work_branch(repo.path()), "brindlemor-jo");
  RecordingGit recorder;
  EXPECT_EQ(project_work_branch(repo.path()), "brindlemor-jo");
  EXPECT_EQ(recorder.runs(), 0u);
}

}  // namespace
}  // namespace bm::project
