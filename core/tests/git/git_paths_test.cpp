/*
 * Checks the path helpers on literal strings and creates none of the paths it names. The first
 * tests cover how a path is spelled and whether one path lies within another. The later ones sort
 * paths, mostly inside a git folder, into those that carry repository state and those that do not.
 */
#include "git/git_paths.h"

#include <gtest/gtest.h>
#include <optional>

namespace bm::git {
namespace {

TEST(NormalizePathText, WritesPathsOneWay) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"C:\\work\\", "C:/work"},
               {"/", "/"},
               {"/private/var/folders/x/", "/var/folders/x"},
               {"/private/tmpx", "/tmpx"},
               {"/private/x", "/private/x"},
               {"a//", "a"}};
  // A lone "/" keeps its slash. "/private" goes before var and tmp, and "/private/tmpx" shows that
  // tmp is matched as leading text, not as a whole component.
  for (const auto& c : cases) EXPECT_EQ(normalize_path_text(c.in), c.out) << c.in;
}

TEST(PathTextWithin, ComparesWholeComponents) {
  EXPECT_FALSE(path_text_within("/a/bc", "/a/b"));
  EXPECT_TRUE(path_text_within("/a/b/c", "/a/b/"));
  EXPECT_TRUE(path_text_within("/a/b", "/a/b"));
  EXPECT_FALSE(path_text_within("/A/b", "/a/b"));
}

TEST(IsGitInternalPath, SeesGitFolders) {
  EXPECT_TRUE(is_git_internal_path("/repo/.git/config", std::nullopt));
  EXPECT_FALSE(is_git_internal_path("/repo/.gitignore", std::nullopt));
  // The .git folder itself does not count, only what lies below it.
  EXPECT_FALSE(is_git_internal_path("/repo/.git", std::nullopt));
  EXPECT_TRUE(is_git_internal_path("/store/wt/x", std::filesystem::path("/store")));
  EXPECT_FALSE(is_git_internal_path("/storex", std::filesystem::path("/store")));
}

TEST(IsGitStatePath, TellsStateFromBookkeeping) {
  struct {
    const char* path;
    bool state;
  } cases[] = {
      {"HEAD", true},
      {"refs/heads/main", true},
      {"refs/remotes/origin/main", true},
      {"refs/stash", true},
      {"refs/tags/v1", false},
      {"refs", false},
      {"objects/ab/cd", false},
      {"logs/HEAD", false},
      {"worktrees/w1/HEAD", true},
      {"worktrees/w1/logs/HEAD", false},
      {"worktrees/w1", true},
      {"worktrees", true},
      {"index", true},
      {"hooks", false},
      {"brindlemor-pool-idle", true},
      {"FETCH_HEAD", false},
      {"ORIG_HEAD", false},
      {"description", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_git_state_path(normal_components(c.path)), c.state) << c.path;
  }
  // A ".." is dropped, not resolved, so b stays.
  EXPECT_EQ(normal_components("/a/./b/../c"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(IsGitStateChange, IgnoresScratchFiles) {
  // The .lock ending outweighs the state path in front of it.
  EXPECT_FALSE(is_git_state_change("refs/heads/main.lock"));
  EXPECT_TRUE(is_git_state_change("refs/heads/main"));
  EXPECT_FALSE(is_git_state_change("index.lock"));
  EXPECT_TRUE(is_git_state_change("index"));
}

}  // namespace
}  // namespace bm::git
