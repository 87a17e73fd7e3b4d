/*
 * Checks how a tool call's JSON becomes file targets or shell text, how the paths in it are
 * resolved, and which paths count as part of a guarded git checkout. The extractor tests work on
 * JSON values alone, while the link and checkout tests build real folders and repositories on
 * disk. Expected roots are made canonical before they are compared, because a temporary folder can
 * itself lie behind a link and the results are compared as strings.
 */
#include "git/tool_targets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "git/output.h"
#include "git_fixture.h"
#include "support/env.h"

namespace bm::git {
namespace {
namespace fs = std::filesystem;
using testing::Repo;

// fs::canonical throws for a path that does not exist, so this is called after the repository has
// been made.
std::string canon(const fs::path& p) { return plain_path_string(fs::canonical(p)); }

TEST(EditTargets, CollectsPathKeysAndPatchHeadersOnce) {
  // The same path appears at the top and inside "edits" but is returned once; "old" and "n" add
  // nothing.
  auto input = parse_json(R"({"file_path":"a.txt","edits":[{"file_path":"a.txt","old":"x"}],"n":3})");
  ASSERT_TRUE(input);
  EXPECT_EQ(edit_targets(&*input), std::vector<std::string>{"a.txt"});

  // The carriage return, the extra space before src/y.rs and the one after it must not end up in
  // the paths. The indented header is not at the start of its line, so it counts as patch content.
  Json patch = Json{{"input",
                     "*** Begin Patch\r\n*** Update File: src/x.rs\n*** Move to:  src/y.rs \n"
                     "@@\n  *** Add File: not/at/start\n*** End Patch"}};
  EXPECT_EQ(edit_targets(&patch), (std::vector<std::string>{"src/x.rs", "src/y.rs"}));

  // An empty string and a number under path keys are dropped, while a patch header is found even
  // inside a list under an ordinary key.
  Json mixed = Json{
      {"TargetFile", ""}, {"notebook_path", "n.ipynb"}, {"list", Json::array({"*** Delete File: d"})}, {"Path", 5}};
  EXPECT_EQ(edit_targets(&mixed), (std::vector<std::string>{"n.ipynb", "d"}));
  EXPECT_TRUE(edit_targets(nullptr).empty());
}

TEST(ToolCommandText, TakesTheShellTextOrQuotesTheList) {
  // With a shell and "-lc" in front, the third element is already shell text and comes back
  // unquoted.
  Json shell = Json::array({"bash", "-lc", "git commit -am x"});
  EXPECT_EQ(tool_command_text(&shell), "git commit -am x");
  // Each string is quoted and the number 7 is left out. The quote in it's closes the quoting, is
  // escaped, and opens it again.
  Json argv = Json::array({"git", "commit", "-m", "it's", 7});
  EXPECT_EQ(tool_command_text(&argv), "'git' 'commit' '-m' 'it'\\''s'");
  Json text = "ls -la";
  EXPECT_EQ(tool_command_text(&text), "ls -la");
  Json number = 4;
  EXPECT_EQ(tool_command_text(&number), "");
  EXPECT_EQ(tool_command_text(nullptr), "");
}

TEST(ToolPaths, ResolvesMemoryNamesAndPrefixes) {
  std::string home = std::getenv("HOME");
  EXPECT_EQ(resolve_tool_path("~", "/base"), plain_path_string(resolve_links_lexically(home)));
  // Just a bare "~" stands for the home folder here; "~user" is taken as an ordinary relative
  // name.
  EXPECT_EQ(resolve_tool_path("~user/x", "/base"), "/base/~user/x");
  EXPECT_EQ(resolve_tool_path("", "/base/sub"), "/base/sub");
  // The ".." takes back "a" and the "." drops out, which leaves b/c under the base.
  EXPECT_EQ(resolve_tool_path("a/../b/./c", "/base"), "/base/b/c");
  EXPECT_TRUE(is_memory_md("docs/Memory.MD"));
  EXPECT_TRUE(is_memory_md("C:\\repo\\MEMORY.md"));
  // The whole last path component has to match, so a longer name or a trailing slash fails.
  EXPECT_FALSE(is_memory_md("MEMORY.md.bak"));
  EXPECT_FALSE(is_memory_md("docs/MEMORY.md/"));
  EXPECT_EQ(strip_dir_prefix("/repo/sub", "/repo/"), "sub");
  // The prefix must end at a folder boundary: "/repository" merely starts with the same letters.
  // The folder itself has nothing left after the prefix, so it gives no value either.
  EXPECT_EQ(strip_dir_prefix("/repository", "/repo"), std::nullopt);
  EXPECT_EQ(strip_dir_prefix("/repo", "/repo"), std::nullopt);
  EXPECT_EQ(strip_dir_prefix("/x/y", "/"), "x/y");
}

TEST(ToolPaths, FollowsLinksBeforeTakingBackDotDot) {
  bm::testing::TempDir dir;
  fs::path base = fs::canonical(dir.path());
  fs::create_directories(base / "real/deep");
  fs::create_symlink(base / "real/deep", base / "link");
  // "link/.." is the link target's parent, not the folder holding the link.
  EXPECT_EQ(resolve_links_lexically(base / "link/../x"), base / "real/x");
  // Collapsing the text first would give base/y; following the link to real/deep first gives
  // real/y.
  EXPECT_EQ(resolve_tool_path("link/../y", plain_path_string(base)), plain_path_string(base / "real/y"));
}

TEST(CheckoutTests, TellTheGuardedCheckoutFromNestedRepositoriesAndOutside) {
  Repo repo;
  Repo other("other");
  fs::create_directories(repo / "vendor");
  // The clone has its own .git, so files below vendor/lib belong to another checkout although they
  // lie under root.
  testing::git_ok(repo / "vendor", {"clone", "-q", other.path().string(), "lib"});
  std::string root = canon(repo.path());
  EXPECT_TRUE(in_guarded_checkout(root + "/README", root));
  // Folders that do not exist yet still belong to the checkout around them.
  EXPECT_TRUE(in_guarded_checkout(root + "/new/folder/file.txt", root));
  EXPECT_TRUE(in_guarded_checkout(root, root));
  EXPECT_FALSE(in_guarded_checkout(root + "/vendor/lib/README", root));
  EXPECT_FALSE(in_guarded_checkout("/tmp/elsewhere.txt", root));
  EXPECT_FALSE(in_guarded_checkout(root + "-sibling/x", root));
}

TEST(CheckoutTests, GitIgnoresTriesTheFolderFormForFolders) {
  Repo repo;
  repo.write(".gitignore", "build/\n*.log\n");
  repo.commit_all("ignore");
  std::string root = canon(repo.path());
  EXPECT_TRUE(git_ignores(root + "/x.log", root, false));
  // The pattern "build/" matches folders only. Nothing exists at that path yet and the flag says
  // it is no folder, so git finds no match until the flag or the disk says otherwise.
  EXPECT_FALSE(git_ignores(root + "/build", root, false));
  EXPECT_TRUE(git_ignores(root + "/build", root, true));
  fs::create_directories(repo / "build");
  EXPECT_TRUE(git_ignores(root + "/build", root, false));
  EXPECT_FALSE(git_ignores(root + "/README", root, false));
  EXPECT_FALSE(git_ignores("/tmp/x.log", root, false));
}

TEST(CheckoutTests, ProtectedRootOnlyOnAMainBranch) {
  Repo repo;
  std::string root = canon(repo.path());
  // The missing folders are passed over until the existing checkout above them is found.
  EXPECT_EQ(protected_checkout_root(root + "/not/yet/MEMORY.md"), root);
  {
    bm::testing::ScopedEnv allow("BRINDLEMOR_ALLOW_MAIN", "1");
    EXPECT_EQ(protected_checkout_root(root + "/MEMORY.md"), std::nullopt);
  }
  repo.git({"checkout", "-q", "-b", "mission-7"});
  EXPECT_EQ(protected_checkout_root(root + "/MEMORY.md"), std::nullopt);
  {
    // The variable renames the main branch, so the branch that was free a moment ago is now
    // protected.
    bm::testing::ScopedEnv named("MAIN_BRANCH", "mission-7");
    EXPECT_EQ(protected_checkout_root(root + "/MEMORY.md"), root);
  }
  bm::testing::TempDir plain;
  EXPECT_EQ(protected_checkout_root(plain.path().string()), std::nullopt);
}

}  // namespace
}  // namespace bm::git
