/*
 * Checks the operations on a checkout by running them on real repositories and then asking git
 * what happened. Committing chosen paths and creating a stash commit are checked for what they
 * leave alone as much as for what they do. The rest is about failure: some calls return git's
 * error text, while others fold a failure into the same value as an ordinary empty answer.
 */
#include "git/checkout_ops.h"

#include <gtest/gtest.h>

#include "git_fixture.h"
#include "support/temp_dir.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using namespace testing;

TEST(CommitPaths, CommitsExactlyTheGivenPathsTakenLiterally) {
  Repo repo;
  repo.write("a.txt", "a");
  // A file really named "*.txt". Read as a pattern it would also match a.txt and staged.txt, and
  // the commit would take in all three.
  repo.write("*.txt", "star");
  repo.write("staged.txt", "staged");
  repo.commit_all("tracked");
  repo.write("a.txt", "a2");
  repo.write("*.txt", "star2");
  repo.write("staged.txt", "staged2");
  repo.git({"add", "staged.txt"});
  ASSERT_TRUE(commit_paths({"*.txt"}, "star only", repo.path()));
  EXPECT_EQ(repo.git({"show", "--name-only", "--format=", "HEAD"}), "*.txt\n");
  // Other staged work stays staged, other edits stay uncommitted.
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "staged.txt\n");
  EXPECT_EQ(repo.git({"diff", "--name-only"}), "a.txt\n");
  EXPECT_NE(testing::log_text().find("committed 1 file in " + repo.path().string() + ": *.txt"), std::string::npos);

  repo.write("b.txt", "b");
  repo.write("c.txt", "c");
  // Git refuses to commit a path it does not know, so the new files are added first; a.txt is
  // tracked and needs no such step.
  repo.git({"add", "b.txt", "c.txt"});
  ASSERT_TRUE(commit_paths({"a.txt", "b.txt", "c.txt"}, "three", repo.path()));
  EXPECT_NE(testing::log_text().find("committed 3 files in " + repo.path().string() + ": a.txt, b.txt, c.txt"),
            std::string::npos);
}

TEST(CommitPaths, FailsWithGitsOwnTextOrTheLockWait) {
  Repo repo;
  auto nothing = commit_paths({"missing.txt"}, "x", repo.path());
  ASSERT_FALSE(nothing);
  EXPECT_NE(nothing.error().find("missing.txt"), std::string::npos) << nothing.error();

  // With no patience the held lock is reported at once instead of being waited for.
  repo.git({"config", "brindlemor.lockPatienceMs", "0"});
  repo.write("a.txt", "a2");
  fs::path lock = repo / ".git/index.lock";
  testing::write_file(lock, "");
  // Keeps the lock file open from a process whose pid the message is expected to name.
  FileHolder holder(lock);
  repo.write("README", "changed\n");
  auto held = commit_paths({"README"}, "x", repo.path());
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), "Unable to create '" + lock.string() +
                              "': File exists. Another git process seems to be running in this repository (pid " +
                              std::to_string(holder.pid()) + "), or the lock file may be stale");
}

TEST(StashCreate, MakesAStashCommitWithoutTouchingTheTree) {
  Repo repo;
  // With nothing to stash the id is empty, and outside a repository it is empty too, so the caller
  // cannot tell these two cases apart.
  EXPECT_EQ(stash_create(repo.path()), "");
  repo.write("README", "edited\n");
  std::string id = stash_create(repo.path());
  EXPECT_EQ(id.size(), 40u);
  EXPECT_EQ(testing::read_file(repo / "README"), "edited\n");
  // The commit exists, but no stash entry refers to it; the returned id is the only handle to it.
  EXPECT_EQ(repo.git({"stash", "list"}), "");
  EXPECT_EQ(repo.git({"show", id + ":README"}), "edited\n");

  bm::testing::TempDir outside;
  EXPECT_EQ(stash_create(outside.path()), "");
}

TEST(HasChanges, TellsATimeOutFromOtherFailures) {
  Repo repo;
  EXPECT_EQ(has_changes(repo.path(), std::chrono::seconds(30)), false);
  repo.write("new.txt", "x");
  EXPECT_EQ(has_changes(repo.path(), std::chrono::seconds(30)), true);
  // A limit of zero runs out before git can answer. Only this case is an error: the folder outside
  // a repository below gives false, just like a tree without changes.
  auto timed_out = has_changes(repo.path(), std::chrono::nanoseconds::zero());
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "git status timed out after 0.0s");
  bm::testing::TempDir outside;
  EXPECT_EQ(has_changes(outside.path(), std::chrono::seconds(30)), false);
}

TEST(CurrentBranch, GivesTheShortNameOrNothing) {
  Repo repo;
  EXPECT_EQ(current_branch(repo.path()), "main");
  repo.git({"checkout", "-q", "-b", "feature/x"});
  EXPECT_EQ(current_branch(repo.path()), "feature/x");
  repo.git({"checkout", "-q", "--detach"});
  // A detached HEAD has no branch name, so the result is empty, not "HEAD" or a commit id.
  EXPECT_EQ(current_branch(repo.path()), "");
}

}  // namespace
}  // namespace bm::git
