#include "project/project_ops.h"

#include <gtest/gtest.h>
#include <optional>

#include "git/git_fixture.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using git::testing::log_text;
using git::testing::read_file;
using git::testing::write_file;

class RenameProject : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hub::create_hub_folder(hub, dir / "Widget").has_value()); }
  testing::TempDir dir;
  fs::path hub = dir / "hub" / "Widget-0a1b2c3d";
};

TEST_F(RenameProject, RefusesBadNamesInOrder) {
  std::string hundred;
  for (int n = 0; n < 100; ++n) hundred += "가";
  static const struct {
    std::string name;
    std::optional<std::string> error;
  } cases[] = {
      {"   ", "Enter a project name."},
      {"a\tb", "A project name cannot contain line breaks or control characters."},
      {std::string(101, 'x') + "\ny", "A project name cannot contain line breaks or control characters."},
      {"a\xC2\x85"
       "b",
       "A project name cannot contain line breaks or control characters."},
      {"  Trimmed\n", std::nullopt},
      {std::string(101, 'x'), "A project name must be 100 characters or fewer."},
      {hundred, std::nullopt},
  };
  for (const auto& c : cases) {
    auto renamed = rename_project(hub, c.name);
    if (c.error) {
      ASSERT_FALSE(renamed) << c.name;
      EXPECT_EQ(renamed.error(), *c.error);
    } else {
      EXPECT_TRUE(renamed) << (renamed ? "" : renamed.error());
    }
  }
  EXPECT_EQ(rename_project(dir / "hub" / "gone", "x").error(), "There is no such project.");
}

TEST_F(RenameProject, NameFileHoldsOnlyANameOtherThanTheDefault) {
  auto renamed = rename_project(hub, "  Gadget  ");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "Gadget");
  ASSERT_TRUE(renamed->folder);
  EXPECT_EQ(read_file(hub / "name"), "Gadget\n");
  EXPECT_EQ(project_display_name(hub), "Gadget");
  EXPECT_NE(log_text().find("renamed project Widget-0a1b2c3d from 'Widget' to 'Gadget'"), std::string::npos);

  ASSERT_TRUE(rename_project(hub, "Widget"));
  EXPECT_FALSE(fs::exists(hub / "name"));
  EXPECT_FALSE(project_display_name(hub));
}

TEST_F(RenameProject, SameNameLogsNothing) {
  ASSERT_TRUE(rename_project(hub, "Gizmo"));
  std::size_t before = log_text().size();
  ASSERT_TRUE(rename_project(hub, "Gizmo"));
  EXPECT_EQ(log_text().find("to 'Gizmo'", before), std::string::npos);
}

TEST(DataFolderOfHub, ParentOfTheHubRoot) {
  EXPECT_EQ(data_folder_of_hub("/home/u/.brindlemor/hub/P-00000000"), fs::path("/home/u/.brindlemor"));
}

class CreateWorktree : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hub::create_hub_folder(hub, repo.path()).has_value()); }
  git::testing::Repo repo;
  testing::TempDir dir;
  fs::path hub = dir / "hub" / "repo-0a1b2c3d";
  fs::path root = dir / "worktrees";
  testing::ScopedEnv worktrees{"BRINDLEMOR_WORKTREES", root.c_str()};
};

TEST_F(CreateWorktree, NewBranchStartsAtTheBaseInAFlattenedFolder) {
  std::string head = repo.head();
  auto made = create_worktree(hub, " feature/x ", std::nullopt);
  ASSERT_TRUE(made) << made.error();
  fs::path expected = fs::canonical(root / "repo" / "feature-x");
  EXPECT_EQ(*made, expected.string());
  EXPECT_EQ(git::testing::git_ok(expected, {"rev-parse", "HEAD"}), head + "\n");
  EXPECT_EQ(git::testing::git_ok(expected, {"branch", "--show-current"}), "feature/x\n");
  EXPECT_FALSE(repo.git({"branch", "--list", "HEAD"}).size());
  EXPECT_NE(log_text().find("created worktree " + expected.string() + " on branch 'feature/x'"), std::string::npos);

  // A base that does not exist yet is made at HEAD first.
  auto based = create_worktree(hub, "topic", std::string("release"));
  ASSERT_TRUE(based) << based.error();
  EXPECT_EQ(repo.git({"rev-parse", "release"}), head + "\n");
}

TEST_F(CreateWorktree, ExistingBranchIsCheckedOutAsItIs) {
  repo.git({"branch", "old"});
  repo.write("more.txt", "x");
  repo.commit_all("more");
  auto made = create_worktree(hub, "old", std::string("no-such-base"));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(git::testing::git_ok(*made, {"branch", "--show-current"}), "old\n");
  EXPECT_FALSE(repo.git({"branch", "--list", "no-such-base"}).size());
}

TEST_F(CreateWorktree, Refusals) {
  EXPECT_EQ(create_worktree(hub, "  ", std::nullopt).error(), "Enter a valid branch name.");
  EXPECT_EQ(create_worktree(hub, "bad..name", std::nullopt).error(), "Enter a valid branch name.");
  fs::create_directories(root / "repo" / "taken");
  EXPECT_EQ(create_worktree(hub, "taken", std::nullopt).error(),
            "A worktree folder with that name already exists: " + (root / "repo" / "taken").string());
  auto failed = create_worktree(hub, "fresh", std::string("bad..base"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not create the base branch.\n")) << failed.error();

  fs::path lonely = dir / "hub" / "lonely-00000000";
  fs::create_directories(lonely);
  EXPECT_EQ(create_worktree(lonely, "x", std::nullopt).error(), "The project folder could not be found.");
  fs::path plain = dir / "plain";
  fs::create_directories(plain);
  ASSERT_TRUE(hub::create_hub_folder(lonely, plain).has_value());
  EXPECT_EQ(create_worktree(lonely, "x", std::nullopt).error(), "This project is not a git repository.");
}

TEST_F(CreateWorktree, WorktreesInsideTheProjectAreExcludedOnce) {
  testing::ScopedEnv inside("BRINDLEMOR_WORKTREES", (repo.path() / ".worktrees").c_str());
  ASSERT_TRUE(create_worktree(hub, "one", std::nullopt));
  ASSERT_TRUE(create_worktree(hub, "two", std::nullopt));
  std::string exclude = read_file(repo / ".git" / "info" / "exclude");
  std::size_t first = exclude.find("/.worktrees/\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(exclude.find("/.worktrees/", first + 1), std::string::npos);
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
}

TEST_F(CreateWorktree, IgnoredEnvFilesAreCopied) {
  repo.write(".gitignore", ".env\n.env.*\n");
  repo.commit_all("ignore env");
  repo.write(".env", "KEY=1\n");
  repo.write(".env.local", "KEY=2\n");
  repo.write("notes.txt", "untracked, not ignored\n");
  auto made = create_worktree(hub, "envs", std::nullopt);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(read_file(fs::path(*made) / ".env"), "KEY=1\n");
  EXPECT_EQ(read_file(fs::path(*made) / ".env.local"), "KEY=2\n");
  EXPECT_FALSE(fs::exists(fs::path(*made) / "notes.txt"));
}

TEST(SafeFileName, Cases) {
  static const struct {
    std::string_view in;
    std::optional<std::string> out;
  } cases[] = {
      {"  a:b*c  ", "a-b-c"}, {"..hidden.", "hidden"}, {"con.txt", "_con.txt"},    {"COM3", "_COM3"},
      {"com0", "com0"},       {"...", std::nullopt},   {"feature-x", "feature-x"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;
  std::string long_name(250, 'a');
  EXPECT_EQ(safe_file_name(long_name)->size(), 240u);
}

}  // namespace
}  // namespace bm::project
