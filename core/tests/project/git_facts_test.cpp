/*
 * Checks how a folder's current commit is found in real git repositories, whatever form the ref
 * behind HEAD takes, and how a linked worktree is told from the main checkout. The first test
 * carries one repository through successive states, so the order of its git calls matters.
 */
#include "project/git_facts.h"

#include <gtest/gtest.h>
#include <optional>

#include "git/git_fixture.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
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
  // An orphan branch has a name but no commit, so HEAD points at a ref that does not exist yet;
  // the answer is nullopt, as for a folder without a repository.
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

}  // namespace
}  // namespace bm::project
