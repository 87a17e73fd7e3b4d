/*
 * Checks where the data folder and the worktrees folder lie and how paths are compared, resolved
 * and created. The environment picks the data folder, and whether that counts as custom decides
 * where worktrees go unless BRINDLEMOR_WORKTREES names a place. That decision needs a comparison
 * that sees through links, dots and doubled separators, also for paths that do not exist yet. The
 * tests use real temporary folders and scoped variables, so the file system itself gives the
 * answers.
 */
#include "system/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::system {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(DataDir, FollowsBrindlemorHomeThenHome) {
  struct {
    const char* home;
    const char* profile;
    const char* custom;
    const char* want;
  } cases[] = {
      {"/h", nullptr, nullptr, "/h/.brindlemor"}, {"/h", nullptr, "", "/h/.brindlemor"},
      {"/h", nullptr, "/data", "/data"},          {"/h", nullptr, "rel/x", "rel/x"},
      {"/h", nullptr, " /data ", " /data "},  // used unchanged, not trimmed
      {"", nullptr, nullptr, "./.brindlemor"},    {"", "/profile", nullptr, "/profile/.brindlemor"},
      {nullptr, "", nullptr, "./.brindlemor"},
  };
  // BRINDLEMOR_HOME wins unless it is unset or empty, then a non-empty HOME, then a non-empty
  // USERPROFILE, and last the current folder. All three are set on each pass, so no value from the
  // machine leaks into a case.
  for (const auto& c : cases) {
    testing::ScopedEnv home("HOME", c.home);
    testing::ScopedEnv profile("USERPROFILE", c.profile);
    testing::ScopedEnv custom("BRINDLEMOR_HOME", c.custom);
    EXPECT_EQ(data_dir(), fs::path(c.want)) << "HOME=" << (c.home ? c.home : "(unset)");
  }
}

// A home folder with a real default data folder and a link to it.
struct HomeFixture : ::testing::Test {
  // Declared first because the members below take their values from its path as they are
  // initialized.
  testing::TempDir home{"bm-paths"};
  testing::ScopedEnv home_env{"HOME", home.path().c_str()};
  testing::ScopedEnv worktrees_env{"BRINDLEMOR_WORKTREES", nullptr};
  fs::path data = home.path() / ".brindlemor";
  void SetUp() override {
    fs::create_directories(data);
    fs::create_directories(home.path() / "other");
    fs::create_directory_symlink(data, home.path() / "link");
  }
};

// Custom is judged by the folder reached, not by the text of the variable. A wrong answer would
// move the worktrees from the shared Brindlemor folder to one inside the data folder.
TEST_F(HomeFixture, DefaultDataFolderSpelledDifferentlyIsNotCustom) {
  const std::string spellings[] = {
      (home.path() / "link").string(),
      data.string() + "/",
      data.string() + "//",
      (home.path() / "other" / ".." / ".brindlemor").string(),
      (home.path() / "." / ".brindlemor").string(),
  };
  for (const auto& spelled : spellings) {
    testing::ScopedEnv custom("BRINDLEMOR_HOME", spelled.c_str());
    EXPECT_FALSE(data_dir_is_custom()) << spelled;
    EXPECT_EQ(worktrees_root(data_dir()), home.path() / "Brindlemor" / "worktrees") << spelled;
  }
  testing::ScopedEnv custom("BRINDLEMOR_HOME", (home.path() / "other").c_str());
  EXPECT_TRUE(data_dir_is_custom());
  EXPECT_EQ(worktrees_root(data_dir()), home.path() / "other" / "worktrees");
}

TEST_F(HomeFixture, UnsetOrEmptyBrindlemorHomeIsNotCustom) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    testing::ScopedEnv custom("BRINDLEMOR_HOME", value);
    EXPECT_FALSE(data_dir_is_custom());
  }
}

// This variable is trimmed, unlike BRINDLEMOR_HOME, which is used with its blanks.
TEST_F(HomeFixture, WorktreesVariableIsTrimmedAndBlankCountsAsUnset) {
  {
    testing::ScopedEnv worktrees("BRINDLEMOR_WORKTREES", " \t\n");
    EXPECT_EQ(worktrees_root(data), home.path() / "Brindlemor" / "worktrees");
  }
  testing::ScopedEnv worktrees("BRINDLEMOR_WORKTREES", "  /srv/trees \n");
  EXPECT_EQ(worktrees_root(data), fs::path("/srv/trees"));
  // Once set it applies to a custom data folder too.
  EXPECT_EQ(worktrees_root(home.path() / "other"), fs::path("/srv/trees"));
}

TEST(SamePath, IgnoresSeparatorsDotsAndLinks) {
  testing::TempDir dir("bm-same");
  fs::create_directories(dir / "a" / "b");
  fs::create_directory_symlink(dir / "a", dir / "to-a");
  struct {
    fs::path x, y;
    bool same;
  } cases[] = {
      {dir / "a" / "b", dir.path().string() + "//a///b/", true},
      {dir / "a" / "b", dir / "a" / "." / "b", true},
      {dir / "a" / "b", dir / "to-a" / "b", true},
      {dir / "a" / "b" / "new" / "deeper", dir / "to-a" / "b" / "new" / "deeper", true},
      {dir / "a" / "b", dir / "a" / "B", false},
      {dir / "a", dir / "a" / "b", false},
  };
  // The new/deeper case has no folder at its end: the existing part resolves through to-a and the
  // missing names are added again. Letter case still counts, so b and B differ.
  for (const auto& c : cases) EXPECT_EQ(same_path(c.x, c.y), c.same) << c.x << " vs " << c.y;
}

TEST(SamePath, LinkToMissingFolderComparesEqualOnlyOnceTheFolderExists) {
  testing::TempDir dir("bm-same");
  fs::path missing = dir / "missing";
  fs::create_directory_symlink(missing, dir / "link");
  // While the target is missing the link cannot be followed, so the two spellings stay different.
  // Afterwards x is still missing, but its parent resolves to the same folder on both sides.
  EXPECT_FALSE(same_path(dir / "link" / "x", missing / "x"));
  fs::create_directory(missing);
  EXPECT_TRUE(same_path(dir / "link" / "x", missing / "x"));
}

TEST(ResolveForCompare, CleansWhatDoesNotResolveAndKeepsTheExistingAncestor) {
  testing::TempDir dir("bm-resolve");
  // The temporary folder may itself lie behind a link, so the expected values are built from its
  // resolved form.
  fs::path real = fs::canonical(dir.path());
  // The working folder belongs to the whole process. It is kept here and put back after the
  // relative cases, before the temporary folder is removed.
  fs::path old = fs::current_path();
  fs::current_path(dir.path());
  // A relative path whose every parent is missing ends at "": the cleaned form stays.
  EXPECT_EQ(resolve_for_compare("no-such/./x/../y"), fs::path("no-such/y"));
  // ".." at the front stays and resolves as the existing ancestor.
  EXPECT_EQ(resolve_for_compare("../" + real.filename().string() + "/gone/q"), real / "gone" / "q");
  fs::current_path(old);
  EXPECT_EQ(resolve_for_compare("/no-such-root-dir/a/../b"), fs::path("/no-such-root-dir/b"));
  // x does not exist, so the first \"..\" cancels it and the second leaves the temporary folder:
  // the result is y beside that folder.
  EXPECT_EQ(resolve_for_compare(dir / "x" / ".." / ".." / "y"), real.parent_path() / "y");
}

TEST(CanonicalizePath, ResolvesExistingPathsAndReportsMissingOnes) {
  testing::TempDir dir("bm-canon");
  fs::create_directories(dir / "a");
  fs::create_directory_symlink(dir / "a", dir / "l");
  auto real = canonicalize_path(dir / "l" / "." / ".." / "a");
  ASSERT_TRUE(real);
  EXPECT_EQ(*real, fs::canonical(dir / "a"));
  auto missing = canonicalize_path(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error, ENOENT);
  // The explicit length keeps the NUL inside the string. A C string would end at it and ask for
  // plain \"a\" instead.
  auto nul = canonicalize_path(std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text(), "file name contained an unexpected NUL byte");
}

TEST(StripVerbatimPrefix, RemovesOnlyTheDrivePrefix) {
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\Users\\x"), fs::path("C:\\Users\\x"));
  // The UNC form keeps its prefix, since the rest would no longer name a network share.
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\server\\share"), fs::path("\\\\?\\UNC\\server\\share"));
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\"), fs::path(""));
  EXPECT_EQ(strip_verbatim_prefix("/plain/path"), fs::path("/plain/path"));
}

struct EnsureDataDir : ::testing::Test {
  testing::TempDir root{"bm-ensure"};
  // The parent folder home is not made here, so creating the data folder has to create its parents
  // as well.
  fs::path data = root / "home" / "data";
  testing::ScopedEnv custom{"BRINDLEMOR_HOME", data.c_str()};
};

TEST_F(EnsureDataDir, CreatesTheFolderPrivate) {
  EXPECT_TRUE(ensure_data_dir());
  EXPECT_TRUE(fs::is_directory(data));
  // The mask 077 covers the group and other bits, and none of them may be set.
  EXPECT_EQ(test::mode_of(data) & 077, 0u);
}

TEST_F(EnsureDataDir, ClosesAnOpenFolderAndSaysSo) {
  fs::create_directories(data);
  ::chmod(data.c_str(), 0755);
  EXPECT_TRUE(ensure_data_dir());
  // 0755 & 077 is 055, so the folder was open to others and is set to 0700.
  EXPECT_EQ(test::mode_of(data), 0700u);
  EXPECT_THAT(test::app_log(),
              HasSubstr(" app: the home folder " + data.string() + " was open to other accounts (755); now 700\n"));
}

TEST_F(EnsureDataDir, PrivateFoldersAreLeftAloneSilently) {
  // 0500 is not 0700 but has no group or other bits either. It must stay as it is: the check is
  // for access by others, not for one exact mode.
  for (unsigned mode : {0700u, 0500u}) {
    fs::create_directories(data);
    ::chmod(data.c_str(), mode);
    EXPECT_TRUE(ensure_data_dir());
    EXPECT_EQ(test::mode_of(data), mode);
    EXPECT_THAT(test::app_log(), Not(HasSubstr("home folder"))) << std::oct << mode;
    ::chmod(data.c_str(), 0700);
  }
}

TEST_F(EnsureDataDir, ReportsAFolderThatCannotBeMade) {
  fs::create_directories(root / "home");
  // A regular file takes the folder's name, so creating the folder fails whatever rights the test
  // runs with.
  test::write_text(root / "home" / "data", "a file in the way");
  EXPECT_FALSE(ensure_data_dir());
}

}  // namespace
}  // namespace bm::system
