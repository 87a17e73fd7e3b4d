/*
 * Checks how git's worktrees are listed, cached and filtered for display, and the helpers that
 * match a path to its worktree, read its branch from files or bring a submodule up to date. The
 * tests run real git on fixture repositories and put linked worktrees below the app's own
 * worktrees folder, because the listing filters by location. The cache tests switch off the
 * in-process reader, so that an answer must come from a git run or from the cache. Several tests
 * also look for a log line, as that is where a served old list or a hidden entry shows up.
 */
#include "git/worktree_list.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "git_fixture.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using testing::Repo;

// A folder for linked worktrees where the listing shows them: inside the worktrees folder.
fs::path worktree_home(std::string_view name) {
  // Each call gets a new parent folder, t1, t2 and so on, so tests can reuse a name such as
  // "linked". Just the parent is created; git worktree add makes the last folder itself.
  static int counter = 0;
  fs::path folder = system::worktrees_root(system::data_dir()) / fmt::format("t{}", ++counter);
  fs::create_directories(folder);
  return folder / name;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search moves on by one character after a hit, so overlapping hits count too.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

size_t worktree_list_runs(const testing::RecordingGit& git) {
  size_t n = 0;
  // Each comparison adds 0 or 1, so other git commands among the recorded runs do not change the
  // count.
  for (const auto& run : git.runs_args()) n += run.find("worktree list --porcelain") != std::string::npos;
  return n;
}

TEST(ListWorktreesPorcelain, ReadsBranchesAndLeavesPrunableOnesOut) {
  Repo repo;
  fs::path detached = worktree_home("detached");
  fs::path gone = worktree_home("gone");
  repo.git({"worktree", "add", "-q", "--detach", detached.string()});
  repo.git({"worktree", "add", "-q", "-b", "gone", gone.string()});
  // Deleting the folder behind git's back keeps its entry in the repository, which git then
  // reports as prunable.
  fs::remove_all(gone);

  auto listed = list_worktrees_porcelain(repo.path(), false);
  ASSERT_TRUE(listed);
  // The main checkout and the detached worktree remain. Git lists the main one first, which the
  // index checks below rely on.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].path, repo.path().string());
  EXPECT_EQ((*listed)[0].branch, "main");
  EXPECT_TRUE((*listed)[0].is_main);
  EXPECT_EQ((*listed)[1].path, detached.string());
  // A detached worktree has no branch, which is given as an empty name.
  EXPECT_EQ((*listed)[1].branch, "");
  EXPECT_FALSE((*listed)[1].is_main);

  auto with_prunable = list_worktrees_porcelain(repo.path(), true);
  ASSERT_TRUE(with_prunable);
  ASSERT_EQ(with_prunable->size(), 3u);
  EXPECT_EQ((*with_prunable)[2].branch, "gone");

  bm::testing::TempDir outside;
  // Outside a repository the call fails, which differs from a list with no entries.
  EXPECT_FALSE(list_worktrees_porcelain(outside.path(), false));
}

TEST(ListWorktrees, RunsGitOnlyWhenSomethingChanged) {
  // The in-process reader would answer without git; this is about git's own runs.
  bm::testing::ScopedEnv no_reader("BRINDLEMOR_GIT_INPROC", "0");
  Repo repo;
  fs::path linked = worktree_home("linked");
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  testing::RecordingGit git;
  auto first = list_worktrees(repo.path());
  // Asking from the linked worktree reaches the same cached list as asking from the main one, so
  // both calls together cost one run.
  auto second = list_worktrees(linked);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].branch, "side");
  EXPECT_EQ(second.size(), 2u);
  EXPECT_EQ(worktree_list_runs(git), 1u);

  // A checkout in the linked worktree changes its HEAD, and that must make the cached list stale
  // even when the question comes from the main checkout.
  testing::git_ok(linked, {"checkout", "-q", "-b", "other"});
  auto third = list_worktrees(repo.path());
  EXPECT_EQ(worktree_list_runs(git), 2u);
  ASSERT_EQ(third.size(), 2u);
  EXPECT_EQ(third[1].branch, "other");

  // Nothing changed on disk this time, so the third run comes from clearing the cache alone.
  clear_git_caches();
  list_worktrees(repo.path());
  EXPECT_EQ(worktree_list_runs(git), 3u);
}

TEST(ListWorktrees, KeepsServingTheLastListWhenGitFails) {
  // The in-process reader would answer without git; this is about git's own runs.
  bm::testing::ScopedEnv no_reader("BRINDLEMOR_GIT_INPROC", "0");
  Repo repo;
  fs::path linked = worktree_home("linked");
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  // This first call fills the cache while git still works; without it there would be no list to
  // fall back on.
  ASSERT_EQ(list_worktrees(repo.path()).size(), 2u);
  // Something changed, and git is broken now.
  repo.git({"checkout", "-q", "-b", "moved"});
  bm::testing::TempDir broken;
  testing::write_file(broken / "git", "#!/bin/sh\nexit 1\n");
  ::chmod((broken / "git").c_str(), 0755);
  // The folder goes in front of the old PATH, so this git is found before the real one until the
  // test ends.
  bm::testing::ScopedEnv path("PATH", (broken.path().string() + ":" + std::getenv("PATH")).c_str());
  auto served = list_worktrees(repo.path());
  ASSERT_EQ(served.size(), 2u);
  // The checkout is on "moved" by now, so "main" proves that the older list was served.
  EXPECT_EQ(served[0].branch, "main");
  EXPECT_NE(testing::log_text().find("git worktree list failed for " + repo.path().string() +
                                     "; preserving 2 cached worktree(s)"),
            std::string::npos);
  Repo fresh("fresh");
  // No earlier list exists for this repository, so the failure leaves nothing to show.
  EXPECT_TRUE(list_worktrees(fresh.path()).empty());
}

TEST(ListWorktrees, HidesIdlePoolSlotsAndLogsOnlyChangedCounts) {
  Repo repo;
  fs::path slot = worktree_home("slot-1");
  repo.git({"worktree", "add", "-q", "-b", "slot-1", slot.string()});
  // The marker lies in the worktree's admin folder inside .git, not in the worktree. Its presence
  // hides the slot: the second slot below is hidden with an empty marker.
  testing::write_file(repo / ".git/worktrees/slot-1/brindlemor-pool-idle", "clean\n");
  // The main checkout and one slot make two entries, of which the slot is hidden.
  std::string line = "1 of 2 listed worktrees of " + repo.path().string() + " not shown";
  auto shown = list_worktrees(repo.path());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].is_main);
  // The counts are the same as in the call before, so the line must not be logged again.
  list_worktrees(repo.path());
  EXPECT_EQ(count_of(testing::log_text(), line), 1u);

  fs::path second = worktree_home("slot-2");
  repo.git({"worktree", "add", "-q", "-b", "slot-2", second.string()});
  testing::write_file(repo / ".git/worktrees/slot-2/brindlemor-pool-idle", "");
  // A second idle slot changes the counts to 2 of 3, which is worth a new line.
  EXPECT_EQ(list_worktrees(repo.path()).size(), 1u);
  EXPECT_NE(testing::log_text().find("2 of 3 listed worktrees of " + repo.path().string() + " not shown"),
            std::string::npos);
}

TEST(WorktreeIsShown, HidesWhatTheUserShouldNotSee) {
  Repo repo;
  fs::path data = system::data_dir();
  // A linked worktree is hidden when its folder is missing, lies inside .git, has a temporary work
  // name, or sits in the merge stacks, the data folder's tmp or loose in the system's temporary
  // folder. A folder nested in the repository is still shown.
  struct {
    fs::path folder;
    bool make;
    bool shown;
  } cases[] = {
      {worktree_home("plain"), true, true},
      {worktree_home("missing"), false, false},
      {repo / ".git/inside", true, false},
      {worktree_home("bm-work-refresh-1-2"), true, false},
      {worktree_home(".merge-stacks/x"), true, false},
      {data / "tmp/scratch", true, false},
      {repo / "nested", true, true},
      {fs::temp_directory_path() / fmt::format("bm-loose-{}", ::getpid()), true, false},
  };
  for (const auto& c : cases) {
    if (c.make) fs::create_directories(c.folder);
    WorktreeEntry entry{c.folder.string(), "x", false};
    EXPECT_EQ(worktree_is_shown(repo / ".git", repo.path().string(), entry), c.shown) << c.folder;
    // The loose folder lies directly in the shared temporary folder, where no fixture removes it.
    // The process id in its name keeps parallel runs apart.
    if (c.folder.string().starts_with(fs::temp_directory_path().string() + "/bm-loose-")) fs::remove_all(c.folder);
  }
  // The main entry is shown even though its folder does not exist and no git folder is given.
  EXPECT_TRUE(worktree_is_shown(std::nullopt, "/x", WorktreeEntry{"/gone/main", "main", true}));
}

TEST(RegisteredWorktreePath, GivesThePathAsGitListsIt) {
  Repo repo;
  fs::path linked = worktree_home("linked");
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  bm::testing::TempDir links;
  fs::create_directory_symlink(linked, links / "via-link");
  // Git listed the real folder, so the path through the link is turned back into that spelling.
  EXPECT_EQ(registered_worktree_path(repo.path(), links / "via-link"), linked.string());
  // A path that matches no entry comes back as it was given, and so does an empty one.
  EXPECT_EQ(registered_worktree_path(repo.path(), links / "unlisted"), (links / "unlisted").string());
  EXPECT_EQ(registered_worktree_path(repo.path(), ""), "");
}

TEST(IsOwnLinkedWorktree, ChecksTheGitFileAgainstTheRepository) {
  Repo repo;
  Repo other("other");
  fs::path linked = worktree_home("linked");
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  EXPECT_TRUE(is_own_linked_worktree(repo.path(), linked));
  // The worktree is genuine but belongs to a different repository.
  EXPECT_FALSE(is_own_linked_worktree(other.path(), linked));
  // The main checkout is not a linked worktree of itself; its .git is a folder, not a file.
  EXPECT_FALSE(is_own_linked_worktree(repo.path(), repo.path()));

  // A .git that is a link to a file is not trusted.
  bm::testing::TempDir fake;
  fs::create_symlink(linked / ".git", fake / ".git");
  EXPECT_FALSE(is_own_linked_worktree(repo.path(), fake.path()));
}

TEST(WorktreeBranchFromFiles, ReadsTheAdminHead) {
  Repo repo;
  fs::path linked = worktree_home("linked");
  repo.git({"worktree", "add", "-q", "-b", "feature/x", linked.string()});
  // The slash is part of the branch name, so everything after refs/heads/ must be kept.
  EXPECT_EQ(worktree_branch_from_files(linked), "feature/x");
  // A ref with no name after refs/heads/ gives no value instead of an empty branch.
  testing::write_file(repo / ".git/worktrees/linked/HEAD", "ref: refs/heads/\n");
  EXPECT_FALSE(worktree_branch_from_files(linked));
  // A bare commit id is how git writes a detached HEAD, so there is no branch to report.
  testing::write_file(repo / ".git/worktrees/linked/HEAD", repo.head() + "\n");
  EXPECT_FALSE(worktree_branch_from_files(linked));
  EXPECT_FALSE(worktree_branch_from_files(repo.path()));
}

TEST(SyncSubmoduleCheckout, BringsABehindSubmoduleToItsRecordedCommit) {
  testing::SuperWithSub repos;
  const Repo& super = repos.super;
  const std::string& older = repos.older;
  const std::string& newer = repos.newer;
  fs::path checkout = super / "sub";
  // Moves the submodule back to the older commit while the outer repository still records the
  // newer one.
  testing::git_ok(checkout, {"checkout", "-q", older});

  // True means that the checkout was moved, so the calls with nothing to do return false.
  EXPECT_TRUE(sync_submodule_checkout(checkout));
  EXPECT_EQ(testing::git_ok(checkout, {"rev-parse", "HEAD"}), newer + "\n");
  EXPECT_NE(testing::log_text().find("sub in " + fs::canonical(super.path()).string() + " was behind: synced " +
                                     older.substr(0, 8) + " -> " + newer.substr(0, 8)),
            std::string::npos);
  // Already at the recorded commit, or not a submodule: nothing to do.
  EXPECT_FALSE(sync_submodule_checkout(checkout));
  EXPECT_FALSE(sync_submodule_checkout(super.path()));

  // Local changes are left alone.
  testing::git_ok(checkout, {"checkout", "-q", older});
  // The submodule is behind again, but syncing now could lose this edit, so it stays on the older
  // commit.
  testing::write_file(checkout / "README", "local\n");
  EXPECT_FALSE(sync_submodule_checkout(checkout));
  EXPECT_NE(testing::log_text().find("left alone: it has local changes"), std::string::npos);
}

}  // namespace
}  // namespace bm::git
