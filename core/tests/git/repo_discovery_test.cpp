/*
 * Checks the finding of a repository by reading its files rather than by running git, and the
 * small file, lock and path helpers around it. Discovery either returns a complete layout or
 * declines with a reason, and an empty reason marks a decline that needs no report. The tests
 * build real checkouts, linked worktrees and submodule folders, then damage one detail at a time,
 * so that each decline can be tied to a single cause. The exact reason texts are part of what is
 * checked.
 */
#include "git/repo_discovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "git_fixture.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using bm::testing::ScopedEnv;
using bm::testing::TempDir;
using testing::Repo;

// Layouts hold resolved paths, so the expected ones must be resolved too, or a temporary folder
// reached through a symlink would not compare equal.
std::string real(const fs::path& path) { return fs::canonical(path).string(); }

// The reason of a decline, "" for a silent one, "accepted" for a layout.
std::string outcome(const fs::path& folder) {
  auto found = discover_repository(folder.string());
  return found ? std::string("accepted") : found.error().reason;
}

TEST(DiscoverRepository, FindsAPlainCheckoutFromBelow) {
  Repo repo;
  fs::create_directories(repo / "sub");
  auto layout = discover_repository((repo / "sub").string());
  ASSERT_TRUE(layout);
  std::string top = real(repo.path());
  // The 1 counts the step up from "sub" to the top of the checkout; a search that starts at the
  // top gives 0. Git folder and common folder are the same in a plain checkout.
  EXPECT_EQ(*layout, (RepoLayout{top, top + "/.git", top + "/.git", 1, false, false}));
  EXPECT_EQ(discover_repository("repo/sub").error().reason, "a relative folder");
  EXPECT_EQ(discover_repository("").error().reason, "a relative folder");
}

TEST(DiscoverRepository, DeclinesInsideGitFoldersAndWithGitVariables) {
  Repo repo;
  // The .git folder itself counts as inside, not just what lies below it.
  EXPECT_EQ(outcome(repo / ".git/refs"), "a folder inside a .git folder");
  EXPECT_EQ(outcome(repo / ".git"), "a folder inside a .git folder");
  TempDir bare_parent;
  testing::git_ok(bare_parent.path(), {"init", "-q", "--bare", "bare.git"});
  // No part of this path is named ".git", so the folder has to be known by its contents, and the
  // reason differs.
  EXPECT_EQ(outcome(bare_parent / "bare.git"), "a bare repository or git folder");
  {
    // Even an empty variable counts as set. The block ends its life before the checks below, which
    // would otherwise all get this reason.
    ScopedEnv dir("GIT_CEILING_DIRECTORIES", "");
    EXPECT_EQ(outcome(repo.path()), "a GIT_* environment variable is set");
  }
  TempDir outside;
  // Having no repository above, or no such folder at all, is an ordinary answer and gives no
  // reason.
  EXPECT_EQ(outcome(outside.path()), "");
  EXPECT_EQ(outcome(outside / "missing"), "");
}

TEST(DiscoverRepository, DeclinesOddGitEntries) {
  TempDir dir;
  struct {
    const char* name;
    void (*make)(const fs::path&);
    const char* reason;
  } cases[] = {
      {"not-a-repo", [](const fs::path& p) { fs::create_directories(p / ".git"); },
       "a .git folder that is not a repository"},
      {"symlink", [](const fs::path& p) { fs::create_symlink("/nonexistent", p / ".git"); }, "a .git symlink"},
      {"fifo", [](const fs::path& p) { ::mkfifo((p / ".git").c_str(), 0600); }, "an unknown .git entry"},
      {"two-lines", [](const fs::path& p) { testing::write_file(p / ".git", "gitdir: /a\ngitdir: /b\n"); },
       "a .git file without one gitdir line"},
      {"no-prefix", [](const fs::path& p) { testing::write_file(p / ".git", "/somewhere\n"); },
       "a .git file without one gitdir line"},
      {"empty-target", [](const fs::path& p) { testing::write_file(p / ".git", "gitdir: \n"); },
       "a .git file without one gitdir line"},
      {"windows", [](const fs::path& p) { testing::write_file(p / ".git", "gitdir: C:\\work\\x\n"); },
       "a gitdir in a path form left to git (UNC, verbatim or foreign)"},
      {"not-git",
       [](const fs::path& p) {
         fs::create_directories(p / "plain");
         testing::write_file(p / ".git", "gitdir: plain\n");
       },
       "a gitdir that is not a git folder"},
  };
  for (const auto& c : cases) {
    fs::path folder = dir / c.name;
    // The folder must exist first, because the makers only put a .git entry into it.
    fs::create_directories(folder);
    c.make(folder);
    EXPECT_EQ(outcome(folder), c.reason) << c.name;
  }
  // A .git file too big for the bounded read is left to git without a reason.
  fs::create_directories(dir / "big");
  // The prefix takes 8 bytes and the filler 16,377, which makes 16,385 in all, one more than 16
  // KiB.
  testing::write_file(dir / "big/.git", "gitdir: " + std::string(16'385 - 8, 'x'));
  EXPECT_EQ(outcome(dir / "big"), "");
}

TEST(DiscoverRepository, FollowsALinkedWorktreeToItsCommonFolder) {
  Repo repo;
  fs::path linked = repo.path().parent_path() / "linked";
  repo.git({"worktree", "add", "-q", "-b", "other", linked.string()});
  auto layout = discover_repository(linked.string());
  ASSERT_TRUE(layout);
  std::string common = real(repo / ".git");
  // The worktree has its own git folder below the shared one, so the second and third paths
  // differ, unlike in a plain checkout.
  EXPECT_EQ(*layout, (RepoLayout{real(linked), common + "/worktrees/linked", common, 0, true, false}));

  // Relative gitdir ended by CR LF.
  std::string relative = fs::relative(common + "/worktrees/linked", linked).string();
  // A relative gitdir counts from the folder that holds the .git file, and the CR must not become
  // part of the path. The layout has to come out the same as with the absolute form.
  testing::write_file(linked / ".git", "gitdir: " + relative + "\r\n");
  EXPECT_EQ(discover_repository(linked.string()), layout);

  // Its git folder moved out of common/worktrees.
  fs::path moved = repo.path().parent_path() / "moved-admin";
  fs::rename(common + "/worktrees/linked", moved);
  // Git writes this file as a relative path, which would point elsewhere after the move. The
  // absolute path keeps it valid, so that the place of the git folder is the only thing wrong.
  testing::write_file(moved / "commondir", common + "\n");
  testing::write_file(linked / ".git", "gitdir: " + moved.string() + "\n");
  EXPECT_EQ(outcome(linked), "a linked worktree outside common/worktrees");
  testing::write_file(moved / "commondir", "\n");
  EXPECT_EQ(outcome(linked), "an unusual commondir file");
  // The folder now names itself as the common one, but a worktree's git folder is not a main git
  // folder.
  testing::write_file(moved / "commondir", moved.string() + "\n");
  EXPECT_EQ(outcome(linked), "a commondir target that is not a main git folder");
}

TEST(DiscoverRepository, AcceptsASubmoduleGitFolderNamingThisCheckout) {
  Repo repo;
  fs::path sub = repo / "vendor/sub";
  fs::path modules = repo / ".git/modules/sub";
  fs::create_directories(modules.parent_path());
  fs::create_directories(sub.parent_path());
  testing::git_ok(repo.path().parent_path(), {"init", "-q", "--separate-git-dir", modules.string(), sub.string()});
  // The path counts from the git folder: three steps up from .git/modules/sub reach the top of the
  // repository, then vendor/sub leads to the checkout.
  testing::git_ok(modules, {"config", "core.worktree", "../../../vendor/sub"});
  auto layout = discover_repository(sub.string());
  ASSERT_TRUE(layout) << layout.error().reason;
  // Unlike a linked worktree, a submodule has a git folder that is also its common folder. The
  // last flag is what tells the two apart.
  EXPECT_EQ(*layout, (RepoLayout{real(sub), real(modules), real(modules), 0, true, true}));

  // The second value equals the first, yet it is declined, because exactly one core.worktree is
  // required.
  testing::git_ok(modules, {"config", "--add", "core.worktree", "../../../vendor/sub"});
  EXPECT_EQ(outcome(sub), "a gitdir file without commondir or one core.worktree");
  testing::git_ok(modules, {"config", "--unset-all", "core.worktree"});
  // Three steps up end at the outer repository, so the git folder no longer names the checkout
  // that points to it.
  testing::git_ok(modules, {"config", "core.worktree", "../../.."});
  EXPECT_EQ(outcome(sub), "a submodule whose core.worktree names another folder");
}

TEST(DiscoverRepository, DeclinesARepositoryOfAnotherUser) {
  // Only root may give a folder away, so the test is skipped for other users.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to hand a folder to another user";
  Repo repo;
  ASSERT_EQ(::chown((repo / ".git").c_str(), 65534, 65534), 0);
  EXPECT_EQ(outcome(repo.path()), "a repository owned by another user");
}

TEST(ReadFileCapped, RefusesLinksOversizeAndOtherKinds) {
  TempDir dir;
  testing::write_file(dir / "f", "12345");
  fs::create_symlink(dir / "f", dir / "link");
  // The limit is inclusive: five bytes pass with a limit of 5 and fail with 4.
  EXPECT_EQ(read_file_capped(dir / "f", 5).value(), "12345");
  EXPECT_EQ(read_file_capped(dir / "f", 4).error().text(), "file exceeds size limit");
  // The link is refused although its target is a regular file well within the limit, so links are
  // not followed.
  EXPECT_EQ(read_file_capped(dir / "link", 100).error().text(), "not a regular file");
  EXPECT_EQ(read_file_capped(dir.path(), 100).error().text(), "not a regular file");
  EXPECT_TRUE(is_not_found(read_file_capped(dir / "missing", 100).error()));
  // The byte 0xff cannot occur in UTF-8, so the text reader refuses what the plain reader does not
  // check for encoding.
  testing::write_file(dir / "bad", "\xff");
  EXPECT_EQ(read_capped_text(dir / "bad", 10).error().text(), "invalid utf-8");
}

TEST(CreateLockFile, IsExclusive) {
  TempDir dir;
  // Gives the open descriptor together with the path of the lock, which is the file's name plus
  // ".lock".
  auto first = create_lock_file(dir / "config");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->second, dir / "config.lock");
  ASSERT_EQ(::write(first->first.get(), "held", 4), 4);
  auto second = create_lock_file(dir / "config");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().os_error, EEXIST);
  // The failed second try must neither empty nor remove the lock of the first holder.
  EXPECT_EQ(testing::read_file(dir / "config.lock"), "held");
}

TEST(PathTexts, FollowTheirRules) {
  // The comparison works on the text alone: doubled and trailing slashes are ignored, but ".." is
  // not resolved, since a symlink could make that wrong.
  EXPECT_TRUE(same_path("/a//b/", "/a/b"));
  EXPECT_FALSE(same_path("/a/b", "a/b"));
  EXPECT_FALSE(same_path("/a/b/..", "/a"));
  EXPECT_TRUE(is_foreign_path_form("C:/x"));
  EXPECT_TRUE(is_foreign_path_form("a\\b"));
  EXPECT_FALSE(is_foreign_path_form("/c:/x"));
  EXPECT_TRUE(is_absolute_path_text("\\x"));
  EXPECT_TRUE(is_absolute_path_text("d:\\x"));
  // On Windows "d:x" counts from the current folder of drive d, so a drive letter without a
  // separator does not make a path absolute.
  EXPECT_FALSE(is_absolute_path_text("d:x"));
}

TEST(RefuseRead, LogsEachReasonOnce) {
  // Other tests in the process may have refused reads already, so the difference is compared, not
  // the total. Repeated reasons still count, even though they are logged once.
  auto before = read_refusal_count();
  refuse_read("a reason only this test gives");
  refuse_read("a reason only this test gives");
  EXPECT_EQ(read_refusal_count(), before + 2);
  std::string log = testing::log_text();
  std::string line = "asking git instead of reading files: a reason only this test gives";
  auto first = log.find(line);
  ASSERT_NE(first, std::string::npos);
  // Searching on from just past the first match proves that there is no second line.
  EXPECT_EQ(log.find(line, first + 1), std::string::npos);
}

}  // namespace
}  // namespace bm::git
