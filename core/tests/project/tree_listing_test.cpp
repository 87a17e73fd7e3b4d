/*
 * Tests how a project folder is turned into a flat, sorted list of files and empty folders, the
 * folders marked by a trailing slash. Inside a repository the files come from git and a separate
 * search adds the empty folders git does not ignore; outside one, a plain walk with its own
 * left-out names and depth bound does the work. list_worktree_files gives the pane's form of the
 * same tree, and list_empty_folders is also called directly to test its budget.
 */
#include "project/tree_listing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "git/git_fixture.h"
#include "project/worktree_listing.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using git::testing::git_ok;
using git::testing::log_text;
using git::testing::Repo;
using git::testing::write_file;
using Entries = std::vector<std::string>;

bool tree_holds(const Entries& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

TEST(TreeListing, EmptyFoldersAreTheDeepestOnesGitDoesNotIgnore) {
  Repo repo;
  repo.write(".gitignore", "out/\n*.o\n");
  repo.write("src/main.c", "int main;\n");
  repo.commit_all("sources");
  repo.write("notes.txt", "untracked but not ignored\n");
  fs::create_directories(repo / "a/b");
  fs::create_directories(repo / "out/deep");  // ignored, even though empty
  fs::create_directories(repo / "src/empty");
  repo.write("objs/x.o", "ignored file only\n");  // its folder shows as empty
  fs::create_directories(repo / "Deep/.GIT");      // ".git" in any case is never a folder of the tree

  Entries entries = list_tree_entries(repo.path(), 20'000);
  // Only the deepest empty folder is named, so "a/b/" stands for "a/" too. "Deep/" counts as empty
  // because its only child is passed over. With "objs/" and "src/empty/" that makes the 4 empty
  // folders of the log line, beside 4 files. Capitals sort before small letters.
  EXPECT_EQ(entries, (Entries{".gitignore", "Deep/", "README", "a/b/", "notes.txt", "objs/", "src/empty/", "src/main.c"}));
  EXPECT_NE(log_text().find(fmt::format("listed 8 tree entries (4 empty folder(s), 0 submodule(s)) in {}",
                                        repo.path().string())),
            std::string::npos);
}

TEST(TreeListing, SubmodulesAreListedWithTheirFilesWhenCheckedOut) {
  git::testing::SuperWithSub fixture;
  const fs::path& super = fixture.super.path();
  Entries entries = list_tree_entries(super, 20'000);
  EXPECT_EQ(entries, (Entries{".gitmodules", "README", "sub/", "sub/README", "sub/more.txt"}));
  // The pane's form marks the submodule.
  Entries shown = list_worktree_files(super, 20'000);
  EXPECT_TRUE(tree_holds(shown, "sub//")) << ::testing::PrintToString(shown);
  EXPECT_FALSE(tree_holds(shown, "sub/")) << ::testing::PrintToString(shown);
  EXPECT_TRUE(tree_holds(shown, "sub/more.txt"));

  // deinit empties the folder but leaves the submodule recorded in the index, so only "sub/"
  // itself remains.
  git_ok(super, {"submodule", "deinit", "-q", "-f", "sub"});
  EXPECT_EQ(list_tree_entries(super, 20'000), (Entries{".gitmodules", "README", "sub/"}));
}

TEST(TreeListing, AnUntrackedNestedRepositoryIsOnlyAFolder) {
  Repo repo;
  Repo other{"other"};
  // The clone has its own .git and is not recorded as a submodule, so git reports it as one
  // untracked folder and its README is not listed.
  git_ok(repo.path(), {"clone", "-q", other.path().string(), "vendor"});
  EXPECT_EQ(list_tree_entries(repo.path(), 20'000), (Entries{"README", "vendor/"}));
}

TEST(TreeListing, OutsideGitTheWalkLeavesOutItsNames) {
  bm::testing::TempDir plain{"plain-tree"};
  const fs::path& root = plain.path();
  for (const char* file : {"top.md", ".env", "notes/todo.txt", "build/out.bin", "dist/a.js", "target/x",
                           "x/node_modules/pkg/index.js", ".git/config", "keep/.DS_Store"})
    write_file(root / file, "x\n");
  fs::create_directories(root / "empty/inner");
  // The link points at a file that is listed, yet link.md itself appears in neither form.
  fs::create_symlink(root / "top.md", root / "link.md");

  Entries entries = list_tree_entries(root, 20'000);
  // build, dist, target and .git vanish together with their contents. A folder whose only content
  // was left out still shows, as an empty one: "x/" held just node_modules and "keep/" just
  // .DS_Store.
  EXPECT_EQ(entries, (Entries{".env", "empty/inner/", "keep/", "notes/todo.txt", "top.md", "x/"}));
  // The pane's form gives every folder on the way.
  EXPECT_EQ(list_worktree_files(root, 20'000),
            (Entries{".env", "empty/", "empty/inner/", "keep/", "notes/", "notes/todo.txt", "top.md", "x/"}));
}

TEST(TreeListing, TheWalkStopsTwelveFoldersDown) {
  bm::testing::TempDir plain{"deep-tree"};
  std::string deep;
  for (int level = 1; level <= 14; ++level) deep += fmt::format("d{}/", level);
  // The file lies fourteen folders down, beyond the bound, while at-two.txt shows that the same
  // branch is still read higher up.
  write_file(plain.path() / deep / "bottom.txt", "x\n");
  write_file(plain.path() / "d1/d2/at-two.txt", "x\n");
  // The thirteenth folder is passed over, and the twelfth noted nothing: it is empty.
  std::string twelve;
  for (int level = 1; level <= 12; ++level) twelve += fmt::format("d{}/", level);
  EXPECT_EQ(list_tree_entries(plain.path(), 20'000), (Entries{"d1/d2/at-two.txt", twelve}));
}

TEST(TreeListing, TheLimitKeepsTheFirstFilesGitPrintsAndAddsNothingMore) {
  Repo repo;
  for (int i = 0; i < 300; ++i) repo.write(fmt::format("f/{:03}.txt", i), "x\n");
  repo.commit_all("many");
  fs::create_directories(repo / "zz-empty");
  git::testing::SuperWithSub fixture;

  Entries entries = list_tree_entries(repo.path(), 200);
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.front(), "README");
  // README takes the first of the 200 places, so f/000.txt to f/198.txt fill the other 199.
  EXPECT_EQ(entries.back(), "f/198.txt");
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
  // The files have used up the limit, so no room is left for an empty folder that would otherwise
  // be listed.
  EXPECT_FALSE(tree_holds(entries, "zz-empty/"));

  // Submodule contents count against the same limit.
  EXPECT_EQ(list_tree_entries(fixture.super.path(), 4), (Entries{".gitmodules", "README", "sub/", "sub/README"}));
}

TEST(TreeListing, ABackslashThatGitPrintsBecomesASlash) {
  Repo repo;
  // On Linux and macOS a backslash is an ordinary character in a name, so this is one file at the
  // top and no folder "win" exists.
  repo.write("win\\style.txt", "x\n");
  Entries entries = list_tree_entries(repo.path(), 20'000);
  EXPECT_TRUE(tree_holds(entries, "win/style.txt")) << ::testing::PrintToString(entries);
}

TEST(TreeListing, ManyEmptyFoldersAreAskedOfGitInBatches) {
  Repo repo;
  // The pattern matches c100 to c199, so one whole batch comes back ignored; an answer matched to
  // the wrong batch would show at its edges, c099, c100 and c199.
  repo.write(".gitignore", "c1*/\n");
  for (int i = 0; i < 300; ++i) fs::create_directories(repo / fmt::format("c{:03}", i));
  Entries entries = list_tree_entries(repo.path(), 20'000);
  // Three batches: every folder of the second hundred is ignored, the others are listed.
  ASSERT_EQ(entries.size(), 2u + 200u);
  EXPECT_TRUE(tree_holds(entries, "c099/"));
  EXPECT_FALSE(tree_holds(entries, "c100/"));
  EXPECT_FALSE(tree_holds(entries, "c199/"));
  EXPECT_TRUE(tree_holds(entries, "c299/"));
  // A budget stops the search once it is spent.
  EXPECT_EQ(list_empty_folders(repo.path(), {}, {}, 7).size(), 7u);
}

TEST(TreeListing, EmptyFolderSearchGivesNothingWithoutABudget) {
  Repo repo;
  fs::create_directories(repo / "empty");
  EXPECT_TRUE(list_empty_folders(repo.path(), {}, {}, 0).empty());
  // The direct search gives bare names; the trailing slash seen in the tree listing is not part of
  // its result.
  EXPECT_EQ(list_empty_folders(repo.path(), {}, {}, 5), (Entries{"empty"}));
}

}  // namespace
}  // namespace bm::project
