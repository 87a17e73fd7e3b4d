/*
 * Checks the path of a PRD from a typed name or title to a file on disk, using real temporary
 * folders, symlinks and a git repository. Names are validated or made into slugs, a template
 * supplies the first text, and the slug is resolved to a path that must stay inside the project.
 * The last tests cover which folder holds a PRD when the project and a worktree of its work branch
 * both have a docs/prd folder. Tests build their own folders, so they can run in any order.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "../git/git_fixture.h"
#include "mission/prd/prd_store.h"
#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using git::testing::read_file;
using git::testing::write_file;

// File clocks may count from another epoch than the system clock, so the Unix seconds are
// converted with from_sys first. Fixed times make the comparison of two copies independent of how
// fast the test writes them.
void set_time(const fs::path& file, std::int64_t seconds) {
  fs::last_write_time(file, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{seconds}}));
}

TEST(PrdSlug, ValidatesNames) {
  struct Case {
    std::string name;
    std::string slug_or_error;
    bool ok;
  };
  // Eighty characters is the longest name accepted; the case with one more letter, 81, is refused.
  const std::string long80(80, 'a');
  // Spaces around a name are trimmed before the other rules apply, so three spaces count as empty.
  // Windows device names are refused in any case and with any of the extensions tried here,
  // because such files cannot be used there; "com0" is not one of those names and passes.
  const std::vector<Case> cases = {
      {"  login  ", "login", true},
      {"", "PRD name cannot be empty.", false},
      {"   ", "PRD name cannot be empty.", false},
      {long80, long80, true},
      {long80 + "b", "PRD name is too long.", false},
      {"-draft", "Invalid PRD file name.", false},
      {".hidden", "Invalid PRD file name.", false},
      {"end.", "Invalid PRD file name.", false},
      {"a..b", "Invalid PRD file name.", false},
      {"a/b", "Invalid PRD file name.", false},
      {"con", "Invalid PRD file name.", false},
      {"Con.md", "Invalid PRD file name.", false},
      {"LPT9", "Invalid PRD file name.", false},
      {"nul.txt", "Invalid PRD file name.", false},
      {"com0", "com0", true},
      {"My plan v1.2", "My plan v1.2", true},
      {"로그인", "로그인", true},
  };
  for (const Case& c : cases) {
    auto result = validate_prd_slug(c.name);
    // Must stop the test on a mismatch: the next line reads the value or the error depending on
    // c.ok, and reading the wrong side of the result is not allowed.
    ASSERT_EQ(result.has_value(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? *result : result.error(), c.slug_or_error) << c.name;
  }
  EXPECT_EQ(*prd_relative_path(" login "), "docs/prd/login.md");
}

TEST(PrdSlug, MakesSlugsFromTitles) {
  EXPECT_EQ(slugify_title("Login & Sign-up flow"), "login-sign-up-flow");
  // The space becomes a dash and the underscore right after it is absorbed, while an underscore
  // between two letters stays.
  EXPECT_EQ(slugify_title("a _b"), "a-b");
  EXPECT_EQ(slugify_title("a_b"), "a_b");
  // Nothing usable is left of this title, so the fallback name is used. "CON" below ends up there
  // too, since its lowercase form is a reserved name.
  EXPECT_EQ(slugify_title("!!!"), "prd");
  EXPECT_EQ(slugify_title("Hello, World!"), "hello-world");
  EXPECT_EQ(slugify_title("CON"), "prd");
  EXPECT_EQ(slugify_title(std::string(100, 'X')), std::string(64, 'x'));
  EXPECT_EQ(slugify_title("Über Größe"), "über-größe");
}

TEST(PrdTitle, TakesTheFirstLevelOneHeading) {
  // "#glued" has no space after the hash and is skipped; the indented heading counts, and its text
  // is trimmed.
  EXPECT_EQ(prd_title("s", "plain\n#glued\r\n  # Real title  \n# Later\n"), "Real title");
  // Neither a second-level heading nor one with only spaces gives a title, so the slug passed as
  // the first argument comes back.
  EXPECT_EQ(prd_title("s", "## Second level\n#   \ntext\n"), "s");
}

TEST(PrdTemplate, WritesTheSectionsWithTheChecklistLast) {
  // Compares the whole text because the trailing space after "- " and "- [ ] " matters: the user
  // types straight after it.
  EXPECT_EQ(prd_template("en", " Login ", ""),
            "# Login\n\n## Background and Goal\n- State why we are building this and what problem it solves.\n\n"
            "## User Flow\n1. Describe where the user finds and starts this feature.\n"
            "2. Outline the main interaction steps and expected outcome.\n\n## Requirements\n- \n\n"
            "## Out of Scope\n- \n\n## Edge Cases and Pitfalls\n- \n\n## Acceptance Criteria\n- [ ] \n");
  // An empty title becomes "PRD", and the trimmed note takes the place of the hint under the first
  // section.
  std::string noted = prd_template("en", "", "  Users forget passwords.  ");
  EXPECT_TRUE(noted.starts_with("# PRD\n\n## Background and Goal\nUsers forget passwords.\n\n## User Flow")) << noted;
  std::string korean = prd_template("ko_KR.UTF-8", "로그인", "");
  EXPECT_NE(korean.find("## 배경과 목표\n- 왜 이 기능을"), std::string::npos) << korean;
  EXPECT_NE(korean.find("## 완료 기준\n- [ ] \n"), std::string::npos);
  std::string german = prd_template("de_DE.UTF-8", "x", "");
  EXPECT_NE(german.find("## Hintergrund und Ziel\n"), std::string::npos) << german;
  EXPECT_NE(german.find("## Akzeptanzkriterien\n- [ ] \n"), std::string::npos) << german;
  EXPECT_NE(prd_template("zh-HK", "x", "").find("## 驗收準則\n"), std::string::npos);
  // A language without its own wording writes English around its own checklist headings.
  std::string swedish = prd_template("sv", "x", "");
  EXPECT_NE(swedish.find("## Background and Goal\n"), std::string::npos);
  EXPECT_NE(swedish.find("## Acceptanskriterier\n"), std::string::npos);
}

TEST(PrdPaths, RefusesLinksAndPathsOutsideTheFolder) {
  bm::testing::TempDir root;
  fs::path project = root / "project";
  fs::path outside = root / "outside";
  fs::create_directories(project / "docs" / "prd");
  fs::create_directories(outside);
  write_file(outside / "x.md", "# x\n");

  // The file does not exist yet; a path that is still to be created must resolve as well, or no
  // new PRD could be written.
  auto fresh = prd_file_path(project, "new");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(*fresh, project / "docs" / "prd" / "new.md");

  fs::create_symlink(outside / "x.md", project / "docs" / "prd" / "linked.md");
  bm::testing::LogSince log;
  auto linked = prd_file_path(project, "linked");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "That path leaves the project folder.");
  EXPECT_NE(log.text().find("linked.md refused: a symlink"), std::string::npos) << log.text();

  // Here the link is a parent folder rather than the file itself, so checking just the last part
  // of the path would miss it.
  fs::path other = root / "other";
  fs::create_directories(other);
  fs::create_symlink(outside, other / "docs");
  EXPECT_EQ(prd_file_path(other, "x").error(), "That path leaves the project folder.");
  // Joining an absolute part to a std::filesystem path replaces everything before it, so "/etc"
  // would silently drop the project folder.
  EXPECT_FALSE(resolve_in_project(project, {"/etc", "passwd"}));
  EXPECT_FALSE(resolve_in_project(root / "missing", {"docs"}));
}

TEST(PrdFiles, WritesAtomicallyAndKeepsTheTargetOnFailure) {
  bm::testing::TempDir root;
  fs::path file = root / "a" / "b" / "x.md";
  ASSERT_TRUE(write_prd_file(file, "one"));
  ASSERT_TRUE(write_prd_file(file, "two"));
  EXPECT_EQ(read_file(file), "two");
  // One entry in the folder means that no temporary file is left beside the target after two
  // writes.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

  fs::path locked = root / "locked";
  fs::create_directories(locked);
  write_file(locked / "x.md", "kept");
  // Without write permission on the folder no new file can be created in it, though x.md itself
  // could still be overwritten in place. The failure therefore shows that the writer does not
  // touch the target directly.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  // Root ignores permission bits, so the write would succeed and the check would mean nothing.
  if (::geteuid() != 0) {
    EXPECT_FALSE(write_prd_file(locked / "x.md", "lost"));
    EXPECT_EQ(read_file(locked / "x.md"), "kept");
  }
  // Deleting x.md needs write permission on its folder, so the permissions are restored before the
  // temporary folder is cleaned up.
  fs::permissions(locked, fs::perms::owner_all);
}

TEST(PrdFolders, PicksTheCopyModifiedLast) {
  bm::testing::TempDir root;
  fs::path a = root / "a";
  fs::path b = root / "b";
  write_file(b / "docs" / "prd" / "only.md", "x");
  write_file(a / "docs" / "prd" / "both.md", "x");
  write_file(b / "docs" / "prd" / "both.md", "x");
  set_time(a / "docs" / "prd" / "both.md", 1'700'000'000);
  set_time(b / "docs" / "prd" / "both.md", 1'700'000'100);
  EXPECT_EQ(prd_home_folder({a, b}, "only"), b);
  EXPECT_EQ(prd_home_folder({a, b}, "both"), b);
  // With equal times the folder listed first wins, which keeps the choice stable.
  set_time(b / "docs" / "prd" / "both.md", 1'700'000'000);
  EXPECT_EQ(prd_home_folder({a, b}, "both"), a);
  EXPECT_EQ(prd_home_folder({a, b}, "none"), a);
  EXPECT_EQ(prd_home_folder({}, "none"), fs::path());
}

TEST(PrdFolders, AddsTheWorkBranchWorktree) {
  git::testing::Repo repo;
  EXPECT_EQ(prd_folders(repo.path(), ""), std::vector<fs::path>{repo.path()});
  // No branch named "work" exists at this point, and the result is just the project folder rather
  // than an error.
  EXPECT_EQ(prd_folders(repo.path(), "work"), std::vector<fs::path>{repo.path()});
  bm::testing::TempDir wt_root;
  fs::path worktree = wt_root / "wt";
  repo.git({"worktree", "add", "-b", "work", worktree.string()});
  auto folders = prd_folders(repo.path(), "work");
  ASSERT_EQ(folders.size(), 2u);
  // Compares the folders on disk, not their spelling, since git may report a path with symlinks
  // resolved.
  EXPECT_TRUE(fs::equivalent(folders[1], worktree));
  bm::testing::LogSince log;
  EXPECT_TRUE(fs::equivalent(new_prd_folder(repo.path(), "work"), worktree));
  EXPECT_NE(log.text().find("(work)"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace bm::mission
