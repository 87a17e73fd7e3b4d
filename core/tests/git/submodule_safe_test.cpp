/*
 * Checks recovery from git states that block further work: broken submodule links, submodules not
 * yet checked out, and merges, rebases or cherry-picks left half done. run_git_submodule_safe ties
 * the first part together: it recognises the failure text, repairs, runs the command again and
 * then restores the submodule. The repair deletes folders, so much of the testing is about what it
 * must refuse to touch. Most tests break a real repository by hand and then check both the files
 * and the log, because the log tells which step was taken.
 */
#include "git/submodule_safe.h"

#include <gtest/gtest.h>

#include "git/runner.h"
#include "git/submodules.h"
#include "git_fixture.h"
#include "support/temp_dir.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using testing::Repo;

using WithSubmodule = testing::SuperWithSub;

// The match ignores case but needs a sign that a submodule is broken. A plain "not a git
// repository (or any of the parent directories)" means the wrong folder, and local changes are no
// damage, so neither may set off a repair that deletes.
TEST(SubmoduleFailure, KnowsBrokenSubmoduleMessages) {
  struct {
    const char* text;
    bool broken;
  } cases[] = {
      {"fatal: not a git repository: sub/../.git/modules/sub", true},
      {"fatal: Not A Git Repository: C:\\r\\.git\\modules\\x", true},
      {"error: Submodule 'x' could not be updated.", true},
      {"fatal: could not reset submodule index", true},
      {"error: submodule sub: cannot checkout new HEAD", true},
      {"fatal: not a git repository (or any of the parent directories): .git", false},
      {"error: submodule sub has local changes", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_submodule_failure(c.text), c.broken) << c.text;
}

TEST(RunGitSubmoduleSafe, RepairsABrokenSubmoduleAndRunsAgain) {
  WithSubmodule repos;
  // sub/.git still points into this folder, so git status in the superproject now fails on a dead
  // link.
  fs::remove_all(repos.super / ".git/modules/sub");
  // The label "test status" opens the log line checked below.
  GitOutput output = run_git_submodule_safe({"status", "--porcelain"}, repos.super.path(), "test status");
  EXPECT_TRUE(output.ok) << output.stderr_text;
  std::string log = testing::log_text();
  EXPECT_NE(log.find("test status in " + repos.super.path().string() +
                     " failed on a submodule (fatal: not a git "
                     "repository: sub/../.git/modules/sub); 1 broken link(s) removed, again without recursing: ok"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("removed submodule sub of " + repos.super.path().string()), std::string::npos);
  // The submodule came back from the update after the successful run.
  EXPECT_TRUE(fs::exists(repos.super / "sub/README"));
  // The repository data is back as well, not just the working files.
  EXPECT_TRUE(fs::exists(repos.super / ".git/modules/sub/HEAD"));
}

// The word "submodule" in a revision name must not pass for a submodule failure, or an ordinary
// error would start a repair.
TEST(RunGitSubmoduleSafe, OtherFailuresAreNotRetried) {
  Repo repo;
  GitOutput output = run_git_submodule_safe({"rev-parse", "--verify", "submodule-x"}, repo.path(), "test plain");
  EXPECT_FALSE(output.ok);
  EXPECT_EQ(testing::log_text().find("test plain in " + repo.path().string() + " failed on a submodule"),
            std::string::npos);
}

// The cases share one repository and build on each other: refused paths, a git folder outside, one
// inside, then a link in the place that the third case emptied.
TEST(RepairSubmodules, RemovesOnlyWhatIsSafelyInsideTheWorktree) {
  WithSubmodule repos;
  const Repo& super = repos.super;
  // Paths that leave the worktree or use backslashes are never looked at.
  super.git({"config", "-f", ".gitmodules", "submodule.out.path", "../outside"});
  super.git({"config", "-f", ".gitmodules", "submodule.back.path", "a\\b"});
  // The count is the number of submodules removed; the intact sub is left alone too.
  EXPECT_EQ(repair_submodules(super.path()), 0u);

  // A half-made git folder outside the modules folder is refused.
  bm::testing::TempDir elsewhere;
  // An empty folder has no HEAD, so it looks like a git folder whose creation was cut short.
  fs::create_directories(elsewhere / "gitdir");
  testing::write_file(super / "sub/.git", "gitdir: " + (elsewhere / "gitdir").string() + "\n");
  // Both the outside folder and the checkout stay, since removing just one of them would leave a
  // new broken state.
  EXPECT_EQ(repair_submodules(super.path()), 0u);
  EXPECT_TRUE(fs::exists(elsewhere / "gitdir"));
  EXPECT_TRUE(fs::exists(super / "sub/README"));
  EXPECT_NE(testing::log_text().find("refusing to delete submodule gitdir " + (elsewhere / "gitdir").string() +
                                     " outside worktree modules dir"),
            std::string::npos);

  // A half-made one inside it goes, with the checkout.
  testing::write_file(super / "sub/.git", "gitdir: ../.git/modules/sub\n");
  // Without HEAD git no longer accepts the folder as a repository, though the link to it still
  // resolves.
  fs::remove(super / ".git/modules/sub/HEAD");
  EXPECT_EQ(repair_submodules(super.path()), 1u);
  EXPECT_FALSE(fs::exists(super / "sub"));
  EXPECT_FALSE(fs::exists(super / ".git/modules/sub"));

  // A submodule path that is a link is refused.
  fs::create_directory_symlink(elsewhere.path(), super / "sub");
  // Through the link, sub/.git now reads as pointing to a missing folder, which would normally
  // call for removal. Following it would delete files in another directory.
  testing::write_file(elsewhere / ".git", "gitdir: /nonexistent\n");
  EXPECT_EQ(repair_submodules(super.path()), 0u);
  EXPECT_TRUE(fs::exists(elsewhere / ".git"));
  EXPECT_NE(testing::log_text().find("refusing to repair symlinked submodule path sub in " + super.path().string()),
            std::string::npos);
}

// Local clones inside a submodule update need protocol.file.allow in current git. The setting sits
// in the superproject's config, which its linked worktrees share.
TEST(InitSlotSubmodules, ChecksSubmodulesOutWithTheRepositorysFileSetting) {
  Repo plain;
  // A repository without submodules counts as success.
  EXPECT_TRUE(init_slot_submodules(plain.path()));

  WithSubmodule repos;
  fs::path copy = repos.super.path().parent_path() / "copy";
  repos.super.git({"worktree", "add", "-q", "-b", "copy", copy.string()});
  // "git worktree add" does not fill in submodules, so the README below must come from the call
  // under test.
  EXPECT_FALSE(fs::exists(copy / "sub/README"));
  EXPECT_TRUE(init_slot_submodules(copy));
  EXPECT_TRUE(fs::exists(copy / "sub/README"));

  // Without the setting the update is refused, and git's text comes back.
  fs::path other = repos.super.path().parent_path() / "other";
  // A new worktree has to fetch its own copy of the submodule, so the earlier success in copy does
  // not help it.
  repos.super.git({"worktree", "add", "-q", "-b", "other", other.string()});
  repos.super.git({"config", "--unset", "protocol.file.allow"});
  auto failed = init_slot_submodules(other);
  // Stops here on an unexpected success, because error() may be read only when the call failed.
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("transport 'file' not allowed"), std::string::npos) << failed.error();
  EXPECT_NE(
      testing::log_text().find("could not update the submodules of " + other.string() + "; the checkout is kept: "),
      std::string::npos);
}

// Both branches change README in different ways, so merge, rebase and cherry-pick each stop in a
// conflict and leave their markers behind.
TEST(AbortStaleGitOperation, AbortsWhatACrashedGitLeftBehind) {
  Repo repo;
  repo.git({"checkout", "-q", "-b", "side"});
  repo.write("README", "side\n");
  repo.commit_all("side");
  repo.git({"checkout", "-q", "main"});
  repo.write("README", "main\n");
  repo.commit_all("main");
  EXPECT_FALSE(testing::git_try(repo.path(), {"merge", "side"}).first);
  ASSERT_TRUE(fs::exists(repo / ".git/MERGE_HEAD"));

  EXPECT_TRUE(abort_stale_git_operation(repo.path(), "test abort"));
  EXPECT_FALSE(fs::exists(repo / ".git/MERGE_HEAD"));
  // The abort has to bring back main's text, not only remove the marker.
  EXPECT_EQ(testing::read_file(repo / "README"), "main\n");
  EXPECT_NE(testing::log_text().find("found stale MERGE_HEAD in " + repo.path().string() +
                                     " (test abort); git merge --abort succeeded"),
            std::string::npos);

  // A rebase shown by rebase-apply alone.
  repo.git({"checkout", "-q", "side"});
  // --apply makes git keep its state in rebase-apply; the log still calls it REBASE_HEAD.
  EXPECT_FALSE(testing::git_try(repo.path(), {"rebase", "--apply", "main"}).first);
  ASSERT_TRUE(fs::exists(repo / ".git/rebase-apply"));
  EXPECT_TRUE(abort_stale_git_operation(repo.path(), "test rebase"));
  EXPECT_FALSE(fs::exists(repo / ".git/rebase-apply"));
  EXPECT_NE(testing::log_text().find("found stale REBASE_HEAD in " + repo.path().string() +
                                     " (test rebase); git rebase --abort succeeded"),
            std::string::npos);

  // A merge marker beside a left-over rebase: both are aborted, the merge first.
  EXPECT_FALSE(testing::git_try(repo.path(), {"rebase", "--apply", "main"}).first);
  // Git would not start a merge during a rebase, so the marker is written by hand with main's
  // hash.
  testing::write_file(repo / ".git/MERGE_HEAD", repo.git({"rev-parse", "main"}));
  EXPECT_TRUE(abort_stale_git_operation(repo.path(), "test both"));
  std::string log = testing::log_text();
  // The "(test both)" label keeps the search from matching the lines of the earlier aborts.
  size_t merge = log.find("found stale MERGE_HEAD in " + repo.path().string() + " (test both)");
  size_t rebase = log.find("found stale REBASE_HEAD in " + repo.path().string() + " (test both)");
  EXPECT_NE(merge, std::string::npos);
  // Needed beside the order check: npos is the largest size_t, so a missing rebase line would
  // still satisfy merge < rebase.
  EXPECT_NE(rebase, std::string::npos);
  EXPECT_LT(merge, rebase);
  EXPECT_FALSE(fs::exists(repo / ".git/rebase-apply"));

  // A cherry-pick left in conflict.
  repo.git({"checkout", "-q", "main"});
  EXPECT_FALSE(testing::git_try(repo.path(), {"cherry-pick", "side"}).first);
  ASSERT_TRUE(fs::exists(repo / ".git/CHERRY_PICK_HEAD"));
  EXPECT_TRUE(abort_stale_git_operation(repo.path(), "test pick"));
  EXPECT_FALSE(fs::exists(repo / ".git/CHERRY_PICK_HEAD"));

  // False means nothing was aborted, both for a repository with no operation pending and for a
  // folder that does not exist.
  EXPECT_FALSE(abort_stale_git_operation(repo.path(), "test clean"));
  EXPECT_FALSE(abort_stale_git_operation(repo / "missing", "test missing"));
}

// Doubled slashes, a trailing slash and "." make no difference to the comparison by components. If
// that fails, links are resolved, which is how "link" and "real" match.
TEST(PathsMatch, ComparesComponentsThenCanonicalForms) {
  bm::testing::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_TRUE(paths_match("/a//b/", "/a/b"));
  EXPECT_TRUE(paths_match("/a/./b", "/a/b"));
  // ".." is not folded as text: if /a were a link, /a/../b could lie somewhere other than /b.
  EXPECT_FALSE(paths_match("/a/../b", "/b"));
  EXPECT_TRUE(paths_match(dir / "link", dir / "real"));
  // "other" was not created, so a path that cannot be resolved counts as different.
  EXPECT_FALSE(paths_match(dir / "real", dir / "other"));
}

}  // namespace
}  // namespace bm::git
