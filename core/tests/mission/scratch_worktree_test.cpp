/*
 * Exercises the making, releasing, pruning and naming of scratch git worktrees against a real
 * repository. The Scratch fixture points TMPDIR at a folder of its own, so the checkouts land
 * where the tests can list them and look for leftovers. Most tests compare two views after each
 * step, what git still has registered and what is still on disk, because a checkout can vanish
 * from one and stay in the other. The last test needs neither git nor files: it feeds paths to the
 * parser that reads an owning process out of a folder name.
 */
#include "mission/worktrees/scratch_worktree.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "git/log_since.h"
#include "mission/worktrees/scratch_worktrees.h"
#include "support/env.h"

namespace bm::mission {
namespace {
namespace fs = std::filesystem;
using git::testing::LogSince;
using git::testing::Repo;

// Worktrees as git lists them, the main checkout left out.
std::vector<std::string> linked_worktrees(const Repo& repo) {
  std::vector<std::string> paths;
  // The porcelain form starts each record with a "worktree <path>" line, so lines such as HEAD and
  // branch can be skipped.
  std::istringstream in(repo.git({"worktree", "list", "--porcelain"}));
  bool first = true;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("worktree ")) continue;
    // Git lists the main checkout first. The exchange returns true just for that first record,
    // which is dropped, and false afterwards. The 9 is the length of "worktree " with its space.
    if (!std::exchange(first, false)) paths.push_back(line.substr(9));
  }
  return paths;
}

// Member order matters: tmp must exist before tmpdir can hand its path to the environment, and
// TMPDIR is set before a test body makes its first worktree.
struct Scratch : ::testing::Test {
  bm::testing::TempDir tmp{"bm-tmpdir"};
  bm::testing::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
  Repo repo;
};

TEST_F(Scratch, MadeDetachedInTheTemporaryFolderAndRemovedWhenDone) {
  // Taken before the second commit, so a checkout of this commit can be told from one of HEAD.
  auto first = repo.head();
  repo.write("b.txt", "b\n");
  repo.commit_all("second");
  // Declared outside the block so that the paths can still be checked once both worktree objects
  // have been destroyed.
  std::string folder_a, folder_b;
  {
    auto a = create_temporary_refresh_worktree(repo.path(), first);
    auto b = create_temporary_refresh_worktree(repo.path(), "HEAD");
    ASSERT_TRUE(a.has_value()) << a.error();
    ASSERT_TRUE(b.has_value()) << b.error();
    folder_a = a->folder();
    folder_b = b->folder();
    // Two levels up, because the checkout sits inside a private folder, which in turn sits in the
    // temporary folder.
    EXPECT_EQ(fs::path(folder_a).parent_path().parent_path(), tmp.path());
    EXPECT_NE(folder_a, folder_b);
    // git lists them by name, and the names are random.
    auto listed = linked_worktrees(repo);
    std::sort(listed.begin(), listed.end());
    // With two entries, the smaller then the larger is the sorted order, whichever of the two got
    // the lower random name.
    EXPECT_EQ(listed, (std::vector<std::string>{std::min(folder_a, folder_b), std::max(folder_a, folder_b)}));
    EXPECT_EQ(git::testing::git_ok(folder_a, {"rev-parse", "HEAD"}), first + "\n");
    // symbolic-ref fails when HEAD holds a commit rather than a branch name, so failure here is
    // what proves the checkout detached.
    auto [on_branch, ignored] = git::testing::git_try(folder_a, {"symbolic-ref", "-q", "HEAD"});
    EXPECT_FALSE(on_branch);
    // Work left in it does not keep it alive.
    git::testing::write_file(fs::path(folder_a) / "README", "changed\n");
    // Only the first is released by a call. The second is still listed afterwards, and it goes
    // when the block ends and its object is destroyed.
    release_refresh_worktree(*a);
    EXPECT_EQ(linked_worktrees(repo), (std::vector<std::string>{folder_b}));
  }
  EXPECT_TRUE(linked_worktrees(repo).empty());
  EXPECT_FALSE(fs::exists(folder_a));
  EXPECT_FALSE(fs::exists(folder_b));
  // Their private folders went with them.
  for (const auto& entry : fs::directory_iterator(tmp.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("bm-work-refresh-")) << entry.path();
}

TEST_F(Scratch, LivesInAPrivateFolderOfItsOwnNeverAtAGuessableName) {
  // Someone else's links at every name the checkout used to take.
  bm::testing::TempDir victim{"bm-victim"};
  // These are names built from this process id and a counter, 0 to 999. If creation followed one
  // of the links, the checkout would appear in the victim folder, which is why that folder must
  // stay empty.
  for (int n = 0; n < 1000; ++n)
    fs::create_directory_symlink(victim.path(), tmp / fmt::format("bm-work-refresh-{}-{}", ::getpid(), n));
  // An ordinary file at the name pattern with its X characters left unreplaced. Creation has to
  // work around it, and its content is compared at the end.
  git::testing::write_file(tmp / fmt::format("bm-work-refresh-p{}-XXXXXX", ::getpid()), "planted\n");
  std::string folder;
  {
    auto made = create_temporary_refresh_worktree(repo.path(), "HEAD");
    ASSERT_TRUE(made.has_value()) << made.error();
    folder = made->folder();
    // The private folder that holds the checkout. It must be a direct child of the temporary
    // folder, not the temporary folder itself.
    const fs::path outer = fs::path(folder).parent_path();
    EXPECT_NE(outer, tmp.path());
    EXPECT_EQ(outer.parent_path(), tmp.path());
    EXPECT_TRUE(outer.filename().string().starts_with(fmt::format("bm-work-refresh-p{}-", ::getpid())))
        << outer;
    // symlink_status does not follow links, so a link to a directory would show up as a link and
    // fail the type check.
    auto look = fs::symlink_status(outer);
    EXPECT_EQ(look.type(), fs::file_type::directory);
    // The mask keeps the nine read, write and execute bits. They must equal owner_all, mode 0700,
    // which leaves group and others no access.
    EXPECT_EQ(look.permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(fs::path(folder) / "README"));
    EXPECT_TRUE(fs::is_empty(victim.path())) << "nothing was checked out through a planted link";
    // The private folder's name carries this process, so it is not pruned while it runs.
    EXPECT_EQ(mission::scratch_worktree_owner(folder)->pid, ::getpid());
    EXPECT_EQ(mission::prune_scratch_worktrees(repo.path()), 0u);
  }
  // The private folder has to go too, not just the checkout inside it.
  EXPECT_FALSE(fs::exists(fs::path(folder).parent_path()));
  EXPECT_TRUE(fs::is_empty(victim.path()));
  EXPECT_EQ(git::testing::read_file(tmp / fmt::format("bm-work-refresh-p{}-XXXXXX", ::getpid())), "planted\n");
}

// A commit git cannot resolve must give an error that names it, and leave neither a private folder
// nor a registered worktree behind.
TEST_F(Scratch, FailedCreationLeavesNothing) {
  auto made = create_temporary_refresh_worktree(repo.path(), "no-such-commit");
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(made.error().starts_with("Could not create temporary refresh worktree: ")) << made.error();
  EXPECT_NE(made.error().find("no-such-commit"), std::string::npos);
  for (const auto& entry : fs::directory_iterator(tmp.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("bm-work-refresh-")) << entry.path();
  EXPECT_TRUE(linked_worktrees(repo).empty());
}

TEST_F(Scratch, WorktreeGitCannotRemoveIsRemovedByHand) {
  {
    auto gone = create_temporary_refresh_worktree(repo.path(), "HEAD");
    ASSERT_TRUE(gone.has_value());
    // Deleting the folder leaves git's own record of the worktree in place, and git would go on
    // listing it. The end of the block has to clear that record as well.
    fs::remove_all(gone->folder());
  }
  EXPECT_TRUE(linked_worktrees(repo).empty());

  auto made = create_temporary_refresh_worktree(repo.path(), "HEAD");
  ASSERT_TRUE(made.has_value());
  const auto folder = made->folder();
  fs::remove(fs::path(folder) / ".git");  // git no longer sees a checkout there
  // Started after creation, so the text holds only what the release logs.
  LogSince log;
  release_refresh_worktree(*made);
  EXPECT_TRUE(linked_worktrees(repo).empty());
  auto text = log.text();
  const std::string line = "work-refresh scratch worktree " + folder + " removed by hand: ";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  // First and last match at the same position means the line was logged exactly once.
  EXPECT_EQ(text.find(line), text.rfind(line));
  EXPECT_FALSE(fs::exists(folder));
}

// The release is given the inner checkout, yet the folder around it goes too, with files git knows
// nothing about such as the notes. The main checkout must survive.
TEST_F(Scratch, AdversaryWorktreeGoesWithItsOwnFolder) {
  auto outer = tmp / "brindlemor-adversary-p1-7-abc";
  repo.git({"worktree", "add", "-q", "--detach", (outer / "wt").string()});
  git::testing::write_file(outer / "notes.txt", "grader notes\n");
  release_adversary_worktree(repo.path(), outer / "wt");
  EXPECT_TRUE(linked_worktrees(repo).empty());
  EXPECT_FALSE(fs::exists(outer));
  EXPECT_TRUE(fs::exists(repo / "README"));
}

TEST_F(Scratch, StaleScratchWorktreesOfDeadProcessesArePruned) {
  // An id above any pid range never belongs to a live process.
  constexpr int kDead = 99999999;
  const int live = ::getpid();
  // Each row is a real worktree added under the temporary folder. Four rows expect pruning: three
  // name a dead process, and "bm-ship-heal-nope" has a scratch name with no process id in it. A
  // live owner or a name outside the scratch forms keeps a worktree.
  struct Case {
    std::string path;  // relative to the temporary folder
    bool pruned;
    std::string outer;  // the scratch folder that goes with it
  } cases[] = {
      {fmt::format("bm-work-refresh-{}-0", kDead), true, ""},
      {fmt::format("bm-work-refresh-p{}-a1b2c3/wt", kDead), true, fmt::format("bm-work-refresh-p{}-a1b2c3", kDead)},
      {fmt::format("bm-work-refresh-p{}-d4e5f6/wt", live), false, ""},
      {fmt::format("brindlemor-adversary-p{}-12-x1y2/wt", kDead), true, fmt::format("brindlemor-adversary-p{}-12-x1y2", kDead)},
      {"bm-ship-heal-nope/wt", true, "bm-ship-heal-nope"},
      {fmt::format("bm-work-refresh-{}-999999", live), false, ""},
      {"bm-work-refresh-1-3", false, ""},  // init: alive, another user's
      {fmt::format("checkout-{}", kDead), false, ""},
  };
  for (const auto& c : cases) repo.git({"worktree", "add", "-q", "--detach", (tmp / c.path).string()});
  LogSince log;
  // Matches the number of rows marked pruned. Worktrees are counted, not folders, so a checkout
  // and its outer folder count once.
  EXPECT_EQ(mission::prune_scratch_worktrees(repo.path()), 4u);
  auto left = linked_worktrees(repo);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto path = (tmp / c.path).string();
    EXPECT_EQ(std::find(left.begin(), left.end(), path) == left.end(), c.pruned);
    EXPECT_EQ(fs::exists(path), !c.pruned);
    // Filled in only for pruned rows that have a private folder, so an empty value means there is
    // nothing further to check.
    if (!c.outer.empty()) {
      EXPECT_FALSE(fs::exists(tmp / c.outer));
    }
  }
  EXPECT_TRUE(log.has("pruned 4 stale scratch worktree(s) in " + repo.path().string()));
  EXPECT_TRUE(fs::exists(repo / "README"));

  // A second run finds nothing stale. It must return 0 and also log nothing, so repeated runs stay
  // quiet.
  LogSince again;
  EXPECT_EQ(mission::prune_scratch_worktrees(repo.path()), 0u);
  EXPECT_FALSE(again.has("pruned"));

  // Making a scratch worktree clears what dead processes left first.
  const auto stale = (tmp / fmt::format("bm-work-refresh-{}-9", kDead)).string();
  repo.git({"worktree", "add", "-q", "--detach", stale});
  auto made = create_temporary_refresh_worktree(repo.path(), "HEAD");
  ASSERT_TRUE(made.has_value());
  left = linked_worktrees(repo);
  // The dead process's checkout is gone while the new one is listed, so the clearing does not
  // catch the worktree being made.
  EXPECT_EQ(std::find(left.begin(), left.end(), stale), left.end());
  EXPECT_NE(std::find(left.begin(), left.end(), made->folder()), left.end());
}

// An empty result means the path is not a scratch worktree at all. A result without a pid means it
// is one whose owner is unknown. The outer folder is given only when the checkout is a "wt" folder
// inside a scratch folder.
TEST(ScratchOwner, NamesCarryTheOwner) {
  struct Case {
    const char* path;
    bool scratch;
    std::optional<std::int32_t> pid;
    const char* outer;
  } cases[] = {
      {"/tmp/bm-work-refresh-42-3", true, 42, nullptr},
      {"/tmp/bm-work-refresh-", false, std::nullopt, nullptr},
      {"/tmp/bm-work-refresh-x-3", false, std::nullopt, nullptr},
      {"/tmp/brindlemor-adversary-p77-3-zz", true, 77, nullptr},
      {"/tmp/brindlemor-adversary-p0-3-zz", false, std::nullopt, nullptr},
      {"/d/tmp/brindlemor-adversary-p77-3-zz/wt", true, 77, "/d/tmp/brindlemor-adversary-p77-3-zz"},
      {"/d/bm-ship-heal-p9-r/wt", true, 9, "/d/bm-ship-heal-p9-r"},
      {"/d/bm-ship-heal-r/wt", true, std::nullopt, "/d/bm-ship-heal-r"},
      {"/d/other/wt", false, std::nullopt, nullptr},
      {"/d/bm-work-refresh-+12-1", true, 12, nullptr},
      {"/d/bm-work-refresh-99999999999-1", false, std::nullopt, nullptr},
  };
  // A leading plus is accepted, so "+12" reads as 12. Process id 0, and 99999999999, which does
  // not fit in 32 bits, make the whole name count as not scratch.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto owner = mission::scratch_worktree_owner(c.path);
    ASSERT_EQ(owner.has_value(), c.scratch);
    if (!owner) continue;
    EXPECT_EQ(owner->pid, c.pid);
    EXPECT_EQ(owner->scratch_folder, c.outer ? std::optional<fs::path>(c.outer) : std::nullopt);
  }
}

}  // namespace
}  // namespace bm::mission
