/*
 * Checks which hooks folder a project uses, how hook files are read and written, and the path
 * folding behind both. The folder comes from git's config, with a value that names the caller's
 * own private folder passed over. Reading a hook looks through a chaining wrapper to the script
 * stored beside it with a .hook suffix, and writing replaces both by one plain file. The path
 * tests separate folding by text alone from resolving symlinks on disk.
 */
#include "git/hook_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "git/path_forms.h"
#include "git_fixture.h"
#include "support/files.h"
#include "system/paths.h"

namespace bm::git {
namespace {
namespace fs = std::filesystem;
using namespace testing;
using bm::testing::write_executable;

TEST(ProjectHooksFolder, FollowsGitsOwnSettingAndPassesOverOurPrivateFolder) {
  Repo repo;
  auto common = (repo.path() / ".git").string();
  EXPECT_EQ(resolve_project_hooks_dir(repo.path(), common, "brindlemor-hooks"), common + "/hooks");

  repo.git({"config", "core.hooksPath", ".githooks"});
  auto top = testing::git_ok(repo.path(), {"rev-parse", "--show-toplevel"});
  // Drops the newline that ends git's output, so that the path can be extended.
  top.pop_back();
  EXPECT_EQ(resolve_project_hooks_dir(repo.path(), common, "brindlemor-hooks"), top + "/.githooks");

  // Our own worktree-scoped value wins in git but is not the project's folder.
  repo.git({"config", "extensions.worktreeConfig", "true"});
  // Worktree scope outranks the repository's own config, so git itself now reports this value. The
  // lookup has to go past it to find .githooks.
  repo.git({"config", "--worktree", "core.hooksPath", common + "/brindlemor-hooks"});
  EXPECT_EQ(resolve_project_hooks_dir(repo.path(), common, "brindlemor-hooks"), top + "/.githooks");
  // The other installer's folder is a value like any other.
  EXPECT_EQ(resolve_project_hooks_dir(repo.path(), common, "brindlemor-main-hooks"), common + "/brindlemor-hooks");

  repo.git({"config", "--worktree", "--unset", "core.hooksPath"});
  // The tilde stands for the home folder, and the rest is folded as text: hooks/./x/../y becomes
  // hooks/y, although none of these folders needs to exist.
  repo.git({"config", "core.hooksPath", "~/hooks/./x/../y"});
  EXPECT_EQ(resolve_project_hooks_dir(repo.path(), common, "brindlemor-hooks"),
            system::home_dir().string() + "/hooks/y");
}

TEST(HookFiles, ChainingWrapperIsSeenThroughAndReplacedByAPlainFile) {
  bm::testing::TempDir dir;
  auto hook = dir.path() / "pre-commit";
  write_executable(hook, kChainingWrapper);
  // The wrapper in pre-commit runs this neighbour, so its text is what the project's hook really
  // says.
  write_file(dir.path() / "pre-commit.hook", "#!/bin/sh\necho kept\n");
  write_file(dir.path() / "notes", "not a hook");
  write_executable(dir.path() / "pre-push", "#!/bin/sh\n");

  EXPECT_EQ(read_hook_text(hook), "#!/bin/sh\necho kept\n");
  auto folder = read_hooks_folder(dir.path());
  ASSERT_TRUE(folder);
  // "notes" is listed with an empty text because it is not executable, and pre-commit.hook has no
  // entry of its own, since its text already stands under pre-commit.
  HooksFolderMap expected = {{"notes", ""}, {"pre-commit", "#!/bin/sh\necho kept\n"}, {"pre-push", "#!/bin/sh\n"}};
  EXPECT_EQ(*folder, expected);

  ASSERT_TRUE(write_hook_file("#!/bin/sh\nexit 0\n", hook));
  EXPECT_EQ(read_file(hook), "#!/bin/sh\nexit 0\n");
  // The stored script has to disappear along with the wrapper, or a hook that no longer applies
  // would stay behind.
  EXPECT_FALSE(fs::exists(dir.path() / "pre-commit.hook"));
  EXPECT_TRUE(is_executable_file(hook));
  EXPECT_FALSE(is_executable_file(dir.path() / "notes"));
  // A folder carries execute bits too, so the check must also ask for a regular file.
  EXPECT_FALSE(is_executable_file(dir.path()));
  EXPECT_FALSE(read_hooks_folder(dir.path() / "missing"));
}

// Works on the text without touching the disk. A ".." removes only a real name before it: in
// /a/../.. the first one takes away a and the second stays, giving "/..". Backslashes become
// slashes, and the Windows long-path prefix is dropped or, for UNC, turned into the two leading
// slashes.
TEST(PathForms, LexicalFoldingKeepsTheRootAndNetworkPrefix) {
  static const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/./b//c/", "/a/b/c"}, {"/a/../..", "/.."},           {"a\\b\\..\\c", "a/c"},
      {"", "/"},                {"\\\\?\\C:\\x\\y", "C:/x/y"}, {"//?/UNC/server/share/z", "//server/share/z"},
      {"../x", "../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(lexical_path_text(c.in), c.out) << c.in;
}

TEST(PathForms, LenientCanonicalResolvesTheExistingPartOnly) {
  bm::testing::TempDir dir;
  fs::create_directories(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  auto real = fs::canonical(dir.path() / "real").string();
  // The link is resolved because it exists, while "new" does not and is folded away as text
  // together with the ".." after it.
  EXPECT_EQ(system::canonicalize_lenient(dir.path() / "link" / "." / "new" / ".." / "more"), real + "/more");
  EXPECT_EQ(system::canonicalize_lenient(dir.path() / "link/"), real);
}

}  // namespace
}  // namespace bm::git
