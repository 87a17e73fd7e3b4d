// The heal's scratch worktree in a real repository and a temporary data folder.
#include "mission/pr_ship/heal_worktree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "../git/git_fixture.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using git::testing::Repo;

// home stands before data because data takes its path from it. Members are destroyed in reverse
// order, so the environment variable is put back before the folder it names is deleted.
class HealWorktreeTest : public ::testing::Test {
 protected:
  bm::testing::TempDir home;
  bm::testing::ScopedEnv data{"BRINDLEMOR_HOME", home.path().c_str()};
  Repo repo;

  // Counts the entries directly under tmp. A tmp that does not exist gives 0 as well, so 0 alone
  // does not tell "never made" from "emptied".
  std::size_t scratch_folders() {
    std::error_code ec;
    if (!fs::exists(home.path() / "tmp", ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(home.path() / "tmp"), fs::directory_iterator()));
  }
};

TEST_F(HealWorktreeTest, CreatedDetachedAndGoneAfterRelease) {
  std::string head = repo.head();
  fs::path path;
  {
    auto worktree = create_heal_worktree(repo.path(), head);
    ASSERT_TRUE(worktree) << worktree.error();
    path = worktree->path();
    EXPECT_EQ(path.filename(), "wt");
    EXPECT_TRUE(path.parent_path().filename().string().starts_with("bm-ship-heal-p" + std::to_string(::getpid()) + "-"));
    // The mask leaves out the set-id and sticky bits, so this asks for mode 0700: the owner alone
    // gets in.
    EXPECT_EQ(fs::status(home.path() / "tmp").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(git::testing::git_ok(path, {"rev-parse", "HEAD"}), head + "\n");
    EXPECT_NE(repo.git({"worktree", "list"}).find(path.string()), std::string::npos);
  }
  // The worktree object was released at the closing brace above; path was declared outside the
  // block so it can still be looked for.
  EXPECT_EQ(repo.git({"worktree", "list"}).find(path.string()), std::string::npos);
  EXPECT_EQ(scratch_folders(), 0u);

  // A worktree folder deleted by hand is still released cleanly.
  {
    auto worktree = create_heal_worktree(repo.path(), head);
    ASSERT_TRUE(worktree);
    path = worktree->path();
    // git still lists the worktree after this, so the release has to clear git's record and the
    // parent folder although wt itself is gone.
    fs::remove_all(path);
  }
  EXPECT_EQ(repo.git({"worktree", "list"}).find(path.string()), std::string::npos);
  EXPECT_EQ(scratch_folders(), 0u);

  // One git refuses to remove (locked) is deleted by hand, and the log says so.
  {
    auto worktree = create_heal_worktree(repo.path(), head);
    ASSERT_TRUE(worktree);
    path = worktree->path();
    // A plain git worktree remove fails on a locked worktree, which forces the release onto its
    // fallback.
    repo.git({"worktree", "lock", path.string()});
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(scratch_folders(), 0u);
  EXPECT_NE(git::testing::log_text().find("ship: ship-heal scratch worktree " + path.string() + " removed by hand: "),
            std::string::npos);
}

TEST_F(HealWorktreeTest, FailuresLeaveNothingBehind) {
  // A ref with a leading dash would reach git as an option. It is refused before tmp is even
  // created.
  auto option = create_heal_worktree(repo.path(), "--orphan=x");
  EXPECT_EQ(option.error(), "Refused unsafe commit ref: --orphan=x");
  EXPECT_FALSE(fs::exists(home.path() / "tmp"));

  // Well formed, so it passes the ref check, but no such commit exists here. The size check below
  // asks for a reason after the fixed prefix.
  auto missing = create_heal_worktree(repo.path(), "0123456789abcdef0123456789abcdef01234567");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not create temporary rebase worktree: ")) << missing.error();
  EXPECT_GT(missing.error().size(), std::string("Could not create temporary rebase worktree: ").size());
  EXPECT_EQ(scratch_folders(), 0u);

  // A symlink cannot be made over an existing name, so a tmp from the try above has to go first.
  fs::remove_all(home.path() / "tmp");
  bm::testing::TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), home.path() / "tmp");
  auto linked = create_heal_worktree(repo.path(), repo.head());
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().starts_with("Could not prepare private temp folder: ")) << linked.error();
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

}  // namespace
}  // namespace bm::mission
