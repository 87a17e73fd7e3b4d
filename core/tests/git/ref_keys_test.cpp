/*
 * Exercises text keys computed from a repository's refs, HEAD and config, along with the branch
 * lookups and the list of folders to watch. The tests run real git commands or write files below
 * .git, then compare the key or answer with what the new state should give. The expected strings
 * spell out the keys line by line, so a changed separator, prefix or line order fails here. Where
 * a key cannot be formed, the functions return an empty optional instead of a partial key.
 */
#include "git/ref_keys.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "git_fixture.h"
#include "support/temp_dir.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using testing::Repo;

TEST(FileChangeKey, StampsTimeAndSizeOrSaysMissing) {
  bm::testing::TempDir dir;
  EXPECT_EQ(file_change_key(dir / "nothing"), "missing");
  testing::write_file(dir / "f", "12345");
  std::string key = file_change_key(dir / "f");
  // The last field is the size in bytes, and "12345" gives ":5". Two colons mean three fields, so
  // no real stamp can equal the colon-free "missing".
  EXPECT_TRUE(key.ends_with(":5")) << key;
  EXPECT_EQ(std::count(key.begin(), key.end(), ':'), 2);
}

TEST(BranchRefKey, ChangesWhenTheBranchMovesOrIsPacked) {
  Repo repo;
  auto key = branch_ref_key(repo.path(), "main");
  ASSERT_TRUE(key);
  // The last line joins the namespace directly to the commit id, not to the branch name, so a
  // moved branch changes the key.
  EXPECT_TRUE(key->ends_with("\nmain\nrefs/heads/" + repo.head())) << *key;
  EXPECT_TRUE(key->starts_with((repo / ".git").string() + "\nref: refs/heads/main\nloose:" + repo.head() + "\n"));

  // Packing moves the ref into packed-refs but leaves the commit alone. The key must differ all
  // the same, and the line after the name then starts with "packed:".
  repo.git({"pack-refs", "--all"});
  auto packed = branch_ref_key(repo.path(), "main");
  ASSERT_TRUE(packed);
  EXPECT_NE(*packed, *key);
  EXPECT_NE(packed->find("\nmain\npacked:"), std::string::npos) << *packed;

  repo.git({"tag", "v1"});
  EXPECT_TRUE(branch_ref_key(repo.path(), "v1")->ends_with("\nv1\nrefs/tags/" + repo.head()));

  // Ranges, revision operators and path separators are no plain names and get no key. The rule is
  // stricter than git's own, which allows "at@sign" as a branch name.
  for (const char* bad : {"a..b", "with space", "at@sign", "x^", "x~1", "x:y", ""}) {
    EXPECT_FALSE(branch_ref_key(repo.path(), bad)) << bad;
  }
  bm::testing::TempDir outside;
  EXPECT_FALSE(branch_ref_key(outside.path(), "main"));
}

TEST(HeadKey, TellsDetachedFromSymbolicHeads) {
  Repo repo;
  repo.git({"checkout", "-q", "--detach"});
  auto key = checkout_head_key(repo.path());
  ASSERT_TRUE(key);
  // A detached HEAD holds the commit id itself, so the id stands as HEAD's text and again after
  // "direct:", where a branch would show "loose:".
  EXPECT_EQ(*key, repo.head() + "\ndirect:" + repo.head());
  // An empty name asks for the branch that is checked out. Here there is none, so "detached" takes
  // the place of the upstream lines.
  EXPECT_EQ(*upstream_ref_key(repo.path(), ""), (repo / ".git").string() + "\n" + *key + "\ndetached");
}

TEST(UpstreamRefKey, FollowsTheBranchSectionOfTheConfig) {
  Repo repo;
  std::string git_dir = (repo / ".git").string();
  auto upstream_ref = [&](const std::string& name) {
    auto key = upstream_ref_key(repo.path(), name);
    EXPECT_TRUE(key);
    // The third of the key's lines after the two of the HEAD key.
    std::istringstream lines(key.value_or(""));
    std::string line;
    // Four reads pass the git folder and the two HEAD lines and stop at the upstream ref.
    for (int i = 0; i < 4; ++i) std::getline(lines, line);
    return line;
  };
  // Without a branch section in the config, the upstream falls back to the same name on origin.
  EXPECT_EQ(upstream_ref("main"), "refs/remotes/origin/main");
  // The remote "." means this same repository, so the merge ref is taken as it stands. With the
  // remote "upstream" below, refs/heads/base becomes refs/remotes/upstream/base instead.
  repo.git({"config", "branch.main.remote", "."});
  repo.git({"config", "branch.main.merge", "refs/heads/base"});
  EXPECT_EQ(upstream_ref("main"), "refs/heads/base");
  EXPECT_EQ(upstream_ref(""), "refs/heads/base");
  repo.git({"config", "branch.main.remote", "upstream"});
  EXPECT_EQ(upstream_ref("main"), "refs/remotes/upstream/base");
  // The section header is matched with its case.
  EXPECT_EQ(upstream_ref("Main"), "refs/remotes/origin/Main");

  repo.git({"branch", "base"});
  repo.git({"config", "branch.main.remote", "."});
  auto key = upstream_ref_key(repo.path(), "main");
  // Once the upstream ref exists, its value ends the key, so a move of base alone changes the key
  // of main.
  EXPECT_TRUE(key->ends_with("\nrefs/heads/base\nloose:" + repo.head())) << *key;
}

TEST(OriginHeadBranch, ReadsTheRemoteHeadAndCachesIt) {
  Repo repo;
  EXPECT_FALSE(origin_head_branch(repo.path()));
  testing::write_file(repo / ".git/refs/remotes/origin/HEAD", "ref: refs/remotes/origin/trunk\n");
  // A changed file is read again; an unchanged one is answered from the cache.
  EXPECT_EQ(origin_head_branch(repo.path()), "origin/trunk");
  EXPECT_EQ(origin_head_branch(repo.path()), "origin/trunk");
  // A HEAD that holds an id names no branch. The answer must become empty, not stay at the cached
  // "origin/trunk".
  testing::write_file(repo / ".git/refs/remotes/origin/HEAD", "0123456789012345678901234567890123456789\n");
  EXPECT_FALSE(origin_head_branch(repo.path()));
}

TEST(GitWatchFolders, ListsTheCommonFoldersAndASeparateGitFolder) {
  Repo repo;
  fs::path linked = repo.path().parent_path() / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  fs::path common = fs::canonical(repo / ".git");
  // Asked from the linked worktree, the answer is still the folders of the main repository, since
  // refs are shared there. Only refs is expected to be nested.
  auto folders = git_watch_folders(linked);
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0].path, common);
  EXPECT_FALSE(folders[0].nested);
  EXPECT_EQ(folders[1].path, common / "refs");
  EXPECT_TRUE(folders[1].nested);
  EXPECT_EQ(folders[2].path, common / "worktrees");

  // A checkout whose git folder lies elsewhere is watched there.
  bm::testing::TempDir outside;
  testing::git_ok(outside.path(), {"init", "-q", "--separate-git-dir", (outside / "store").string(), "co"});
  auto separate = git_watch_folders(outside / "co");
  // No linked worktree was added to this repository, so the list ends at refs.
  ASSERT_EQ(separate.size(), 2u);
  EXPECT_EQ(separate[0].path, fs::canonical(outside / "store"));
  EXPECT_EQ(separate[1].path, fs::canonical(outside / "store") / "refs");
}

TEST(LocalBranchExists, AsksGit) {
  Repo repo;
  EXPECT_TRUE(local_branch_exists(repo.path(), "main"));
  EXPECT_FALSE(local_branch_exists(repo.path(), "nope"));
}

}  // namespace
}  // namespace bm::git
