/*
 * Checks the pool of reusable worktrees, which are numbered folders under ".pool". A slot is
 * created on a new branch, parked when its work is done, and later claimed for another branch;
 * parking detaches it and leaves an idle marker in its git folder, which claiming looks for and
 * removes. Pruning takes away surplus idle slots and broken ones. The Pool fixture supplies a
 * repository and a private worktrees root, and it records build cache prunes through a
 * process-wide callback.
 */
#include "git/worktree_pool.h"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "git/submodules.h"
#include "git_fixture.h"
#include "log_since.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::git {
namespace {

namespace fs = std::filesystem;
using bm::testing::ScopedEnv;
using bm::testing::TempDir;
using namespace testing;

// A repository and its project worktree folder under a private worktrees root; build
// cache prunes the pool asks for are recorded.
class Pool {
 public:
  Pool() {
    // The callback holds a pointer to this object, so the destructor has to unset it before the
    // members it uses are gone.
    set_build_cache_prune_starter([this](const fs::path& slot, std::string_view reason) {
      std::lock_guard lock(m_mutex);
      m_prunes.push_back(slot.filename().string() + ": " + std::string(reason));
    });
  }
  ~Pool() { set_build_cache_prune_starter(nullptr); }

  const fs::path& folder() const { return m_folder; }
  fs::path pool() const { return m_folder / ".pool"; }
  // Builds the path alone; the slot need not exist.
  fs::path slot(int n) const { return pool() / std::to_string(n); }
  std::optional<fs::path> create(const std::string& branch, std::size_t size = 7) {
    return create_pool_slot(repo.path(), m_folder, branch, "main", size);
  }
  std::vector<std::uint64_t> numbers() const {
    std::vector<std::uint64_t> out;
    for (const auto& s : list_pool_slots(m_folder)) out.push_back(s.number);
    return out;
  }
  std::vector<std::string> prunes() {
    // The list is copied under the lock, so the caller can compare it while the callback may still
    // add to it.
    std::lock_guard lock(m_mutex);
    return m_prunes;
  }
  // The slot needs a git folder that can be found, because the result is dereferenced unchecked.
  // Call it after a successful create.
  fs::path marker(int n) const { return *slot_git_dir(slot(n)) / "brindlemor-pool-idle"; }

  Repo repo;

 private:
  // The order of these members matters. The folder must exist before the variable names it, and
  // the variable must be set before worktrees_root reads it for m_folder. They are torn down in
  // reverse, so the variable is restored before the folder goes.
  TempDir m_root{"bm-pool"};
  ScopedEnv m_env{"BRINDLEMOR_WORKTREES", m_root.path().c_str()};
  fs::path m_folder = system::worktrees_root(system::data_dir()) / "repo";
  std::mutex m_mutex;
  std::vector<std::string> m_prunes;  // guarded by m_mutex
};

// Sets both the access and the modification time back. It returns void because ASSERT macros need
// that, and a failure here leaves this helper but not the calling test.
void age_folder(const fs::path& path, std::int64_t seconds_ago) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  timespec times[2] = {{now.tv_sec - seconds_ago, 0}, {now.tv_sec - seconds_ago, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Git prints "HEAD" for a detached checkout, which is what the parking test expects; the line end
// is cut off.
std::string branch_of(const fs::path& dir) {
  std::string name = testing::git_ok(dir, {"rev-parse", "--abbrev-ref", "HEAD"});
  return name.substr(0, name.find('\n'));
}

TEST(IsPoolSlotPath, IsAPureTextTest) {
  // None of these folders need to exist. The number must be the last component and its parent must
  // be named exactly ".pool", so "x.pool/3" and a folder inside a slot fail, while backslashes and
  // a trailing separator are accepted.
  struct {
    const char* path;
    bool slot;
  } cases[] = {
      {"C:\\w\\p\\.pool\\12\\", true}, {".pool/3", true},           {"/w/p/.pool/3", true},   {"/w/p/pool/3", false},
      {"/w/p/.pool", false},           {"/w/p/.pool/3/src", false}, {"/w/p/x.pool/3", false}, {"3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_pool_slot_path(c.path), c.slot) << c.path;
}

TEST(PoolSize, FallsBackToSevenOnlyWhenThePoolExists) {
  TempDir folder;
  set_worktree_pool_size(0);
  // Zero means that no size is set, and without a pool folder that leaves pooling off.
  EXPECT_EQ(pool_size(folder.path()), 0u);
  fs::create_directories(folder / ".pool");
  EXPECT_EQ(pool_size(folder.path()), 7u);
  set_worktree_pool_size(3);
  EXPECT_EQ(pool_size(folder.path()), 3u);
  // The size is a process-wide setting, so it is put back for the tests that follow.
  set_worktree_pool_size(0);
}

TEST(CreatePoolSlot, AddsTheFirstSlotOnANewBranch) {
  Pool p;
  LogSince log;
  auto slot = p.create("mission/a-1");
  ASSERT_TRUE(slot);
  EXPECT_EQ(*slot, p.slot(1));
  EXPECT_EQ(branch_of(*slot), "mission/a-1");
  EXPECT_TRUE(log.has("added pool slot " + slot->string() + " (1 of 7) on new branch mission/a-1 from 'main'"));
  // A slot in use is labelled by its branch, since its folder name is just a number.
  EXPECT_EQ(worktree_label(slot->string()), "mission/a-1");
  EXPECT_FALSE(pool_slot_is_idle(slot->string()));
  // A size of zero allows no slots at all.
  EXPECT_EQ(create_pool_slot(p.repo.path(), p.folder(), "off", "main", 0), std::nullopt);
}

TEST(CreatePoolSlot, FillsTheLowestFreeNumberAndSparesFreshReservations) {
  Pool p;
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(p.create(fmt::format("b{}", i)));
  // Leaves a gap between 2 and 4, which the next slot must fill before number 5 is used.
  p.repo.git({"worktree", "remove", "--force", p.slot(3).string()});
  EXPECT_EQ(p.create("b5"), p.slot(3));

  // An empty numbered folder made a moment ago by another process is left alone.
  fs::create_directories(p.slot(5));
  // Number 5 is passed over because the empty folder may be another process's reservation.
  EXPECT_EQ(p.create("b6"), p.slot(6));
  EXPECT_TRUE(fs::exists(p.slot(5)));
  // Once it is old it counts as an orphan and goes.
  age_folder(p.slot(5), 200);
  LogSince log;
  EXPECT_EQ(p.create("b7"), p.slot(5));
  EXPECT_TRUE(log.has("removed orphan pool slot " + p.slot(5).string() + ": it had no git link"));
}

TEST(CreatePoolSlot, ANameTakenByAFileIsSkipped) {
  Pool p;
  fs::create_directories(p.pool());
  // The name exists but is no folder, so number 1 can be neither reserved nor reused.
  testing::write_file(p.pool() / "1", "not a folder");
  EXPECT_EQ(p.create("b1"), p.slot(2));
}

TEST(CreatePoolSlot, GivesNothingWhenFullAndCleansUpAfterAFailedAdd) {
  Pool p;
  ASSERT_TRUE(p.create("b1", 2));
  ASSERT_TRUE(p.create("b2", 2));
  EXPECT_EQ(p.create("b3", 2), std::nullopt);
  // The refused third request must not leave a numbered folder behind.
  EXPECT_EQ(p.numbers(), (std::vector<std::uint64_t>{1, 2}));

  // While both pools live, the second one's variable and callback are in force. The first keeps
  // its own folder, which was worked out when it was built.
  Pool fresh;
  LogSince log;
  EXPECT_EQ(create_pool_slot(fresh.repo.path(), fresh.folder(), "x", "no-such-base", 7), std::nullopt);
  EXPECT_TRUE(log.has("could not add pool slot " + fresh.slot(1).string() + " on x from 'no-such-base': "));
  // The failed add was the first one, so the pool folder made for it goes as well.
  EXPECT_FALSE(fs::exists(fresh.pool()));
}

TEST(CreatePoolSlot, TwoProcessesGetDifferentNumbers) {
  Pool p;
  ASSERT_TRUE(p.create("warm"));  // the pool folder exists for both
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    children[i] = ::fork();
    // The child ends with _exit, so the fixtures' destructors do not run there and delete folders
    // that the parent still uses.
    if (children[i] == 0) {
      // The branches differ, so the slot number is the one thing the two processes compete for.
      auto slot = create_pool_slot(p.repo.path(), p.folder(), fmt::format("racer{}", i), "main", 7);
      std::string line = (slot ? slot->filename().string() : std::string("none")) + "\n";
      // A write this short goes into a pipe in one piece, so the two lines cannot mix.
      [[maybe_unused]] auto n = ::write(out[1], line.data(), line.size());
      ::_exit(0);
    }
  }
  ::close(out[1]);
  // The few bytes fit in the pipe's buffer, so the children can finish before anything is read.
  for (pid_t child : children) {
    int status;
    ::waitpid(child, &status, 0);
  }
  std::string text;
  char buffer[64];
  // The read loop ends when no write end is open any more, which is why the parent closed its own
  // copy first.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  // Either child may win, but number 1 is taken, so they must get 2 and 3 in some order.
  EXPECT_TRUE(text == "2\n3\n" || text == "3\n2\n") << text;
  EXPECT_EQ(p.numbers(), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(ParkAndClaim, AParkedSlotIsReusedOnTheNextBranch) {
  Pool p;
  auto slot = p.create("mission/a-1");
  ASSERT_TRUE(slot);
  testing::write_file(*slot / "scratch.txt", "left behind");
  LogSince log;
  ASSERT_TRUE(park_slot(*slot));
  EXPECT_TRUE(log.has("parked pool slot " + slot->string() + " for the next mission"));
  // The text "clean" records that parking removed the stray files, which lets a later claim skip
  // that work.
  EXPECT_EQ(testing::read_file(p.marker(1)), "clean\n");
  EXPECT_FALSE(fs::exists(*slot / "scratch.txt"));
  EXPECT_TRUE(pool_slot_is_idle(slot->string()));
  // A parked slot is detached and has no branch, so the label falls back to the folder name.
  EXPECT_EQ(worktree_label(slot->string()), "1");
  EXPECT_EQ(branch_of(*slot), "HEAD");

  auto claimed = claim_idle_slot(p.folder(), "mission/b-2", "main");
  EXPECT_EQ(claimed, slot);
  EXPECT_EQ(branch_of(*slot), "mission/b-2");
  EXPECT_FALSE(fs::exists(p.marker(1)));
  EXPECT_TRUE(log.has("claimed idle pool slot " + slot->string() + " on branch mission/b-2 from 'main'"));
  // The build cache is pruned once on parking and once more on reuse.
  EXPECT_EQ(p.prunes(), (std::vector<std::string>{"1: its pool slot is parked", "1: its pool slot is reused"}));
  // The slot is in use again, and claiming does not create new ones.
  EXPECT_EQ(claim_idle_slot(p.folder(), "mission/c-3", "main"), std::nullopt);
}

TEST(ParkAndClaim, CleansOnClaimOnlyWhenParkingDidNotClean) {
  for (bool clean : {true, false}) {
    SCOPED_TRACE(clean);
    Pool p;
    auto slot = p.create("first");
    ASSERT_TRUE(park_slot(*slot));
    // Added after parking, so whether this file survives shows if the claim cleaned the slot.
    testing::write_file(*slot / "later.txt", "x");
    // With "clean" the claim skips cleaning and later.txt stays; with an empty marker it cleans
    // and the file is gone.
    testing::write_file(p.marker(1), clean ? "clean\n" : "");
    ASSERT_EQ(claim_idle_slot(p.folder(), "second", "main"), slot);
    EXPECT_EQ(fs::exists(*slot / "later.txt"), clean);
  }
}

TEST(ParkAndClaim, ABadRequestLeavesTheSlotIdle) {
  Pool p;
  auto slot = p.create("taken");
  ASSERT_TRUE(park_slot(*slot));
  // An empty marker differs from what parking writes, so the last check can tell whether the
  // failed claim rewrote it.
  testing::write_file(p.marker(1), "");
  struct {
    const char* branch;
    const char* base;
  } requests[] = {{"taken", "main"}, {"fresh", "no-such-base"}};
  // One branch already exists and the other base does not. Both faults lie in the request, so the
  // slot must not be removed as broken.
  for (const auto& r : requests) {
    SCOPED_TRACE(r.branch);
    LogSince log;
    EXPECT_EQ(claim_idle_slot(p.folder(), r.branch, r.base), std::nullopt);
    EXPECT_TRUE(
        log.has(fmt::format("could not claim pool slot {} on {} from '{}': ", slot->string(), r.branch, r.base)));
    EXPECT_TRUE(pool_slot_is_idle(slot->string()));
    EXPECT_EQ(testing::read_file(p.marker(1)), "");
  }
}

TEST(ParkAndClaim, ASlotFailingByItselfIsRemovedAndTheNextOneTaken) {
  Pool p;
  ASSERT_TRUE(p.create("one"));
  ASSERT_TRUE(p.create("two"));
  ASSERT_TRUE(park_slot(p.slot(1)));
  ASSERT_TRUE(park_slot(p.slot(2)));
  // A stale index lock makes the checkout of slot 1 fail although branch and base are fine.
  testing::write_file(*slot_git_dir(p.slot(1)) / "index.lock", "");
  LogSince log;
  EXPECT_EQ(claim_idle_slot(p.folder(), "three", "main"), p.slot(2));
  EXPECT_TRUE(log.has("removed broken pool slot " + p.slot(1).string() + " so it is not claimed again"));
  EXPECT_FALSE(fs::exists(p.slot(1)));
  // Git must have forgotten the worktree too. The line end in the search keeps a path ending in 1
  // from matching one ending in 10.
  EXPECT_EQ(p.repo.git({"worktree", "list", "--porcelain"}).find(p.slot(1).string() + "\n"), std::string::npos);
}

TEST(ParkSlot, NamesWhatFailed) {
  TempDir plain;
  auto not_git = park_slot(plain.path());
  ASSERT_FALSE(not_git);
  EXPECT_NE(not_git.error().find("not a git repository"), std::string::npos) << not_git.error();
  // A main checkout has no git link to hold the marker.
  Repo repo;
  // The marker belongs in a linked worktree's git folder, and a main checkout does not have one.
  auto main_checkout = park_slot(repo.path());
  ASSERT_FALSE(main_checkout);
  EXPECT_EQ(main_checkout.error(), "the slot's git folder could not be read");
}

TEST(PruneIdleSlots, KeepsTheLowestNumbers) {
  Pool p;
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(p.create(fmt::format("b{}", i)));
  // Slot 3 stays in use, so there are four idle slots among five.
  for (int i : {1, 2, 4, 5}) ASSERT_TRUE(park_slot(p.slot(i)));
  EXPECT_EQ(prune_idle_slots(p.repo.path(), p.folder(), 4), 0u);
  LogSince log;
  // Of the idle slots 1, 2, 4 and 5, the two highest go. Slot 3 is in use, so it is neither
  // counted nor removed.
  EXPECT_EQ(prune_idle_slots(p.repo.path(), p.folder(), 2), 2u);
  EXPECT_EQ(p.numbers(), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_TRUE(log.has("removed idle pool slot " + p.slot(5).string() + ": more than 2 idle"));
  EXPECT_TRUE(log.has("removed idle pool slot " + p.slot(4).string() + ": more than 2 idle"));
}

TEST(BrokenSlots, AreNeitherCountedNorClaimedAndGoAtTheNextPrune) {
  Pool p;
  ASSERT_TRUE(p.create("b1", 1));
  ASSERT_TRUE(park_slot(p.slot(1)));
  // The slot's .git file now points to a folder that is gone, which is what makes it broken.
  fs::remove_all(*slot_git_dir(p.slot(1)));
  EXPECT_TRUE(slot_is_broken(p.slot(1)));
  // Slot 1 no longer counts, so a pool of one has room; the prune before it removes it.
  LogSince log;
  EXPECT_EQ(p.create("b2", 1), p.slot(1));
  EXPECT_TRUE(log.has("removed orphan pool slot " + p.slot(1).string()));
  EXPECT_FALSE(slot_is_broken(p.slot(1)));
}

TEST(SlotIsBroken, ReadsTheGitLinkOfTheSlot) {
  TempDir dir;
  // A slot is broken when it has no .git or when the link's target is missing. A .git without a
  // gitdir line does not count as broken.
  struct {
    const char* name;
    std::optional<std::string> dot_git;  // none: no .git; "DIR": a folder
    bool broken;
  } cases[] = {
      {"no-link", std::nullopt, true},
      {"folder", "DIR", false},
      {"no-gitdir-line", "nonsense\n", false},
      {"missing-target", "gitdir: /nonexistent/worktrees/x\n", true},
      {"relative-target", "gitdir: target\n", false},
  };
  for (const auto& c : cases) {
    fs::path slot = dir / c.name;
    // Every case gets a "target" folder, so the relative link can be resolved against the slot
    // itself.
    fs::create_directories(slot / "target");
    // An optional without a value is not equal to "DIR", so the case without .git falls through
    // both branches.
    if (c.dot_git == "DIR") {
      fs::create_directories(slot / ".git");
    } else if (c.dot_git) {
      testing::write_file(slot / ".git", *c.dot_git);
    }
    EXPECT_EQ(slot_is_broken(slot), c.broken) << c.name;
  }
}

TEST(ListPoolSlots, ReadsNumberedFoldersOnly) {
  TempDir dir;
  // "+2" is read as 2, and "007" and "7" both as 7, while "-1", "x" and "1a" are no slot numbers.
  for (const char* name : {"10", "+2", "007", "7", "-1", "x", "1a"}) fs::create_directories(dir / ".pool" / name);
  testing::write_file(dir / ".pool/3", "file");
  // A link to a folder counts as a slot, unlike the plain file named 3.
  fs::create_directory_symlink(dir / ".pool/10", dir / ".pool/4");
  std::vector<std::string> names;
  for (const auto& s : list_pool_slots(dir.path()))
    names.push_back(fmt::format("{}={}", s.number, s.folder.filename().string()));
  // The order is by number, so 10 comes last, where sorting by text would put it before 4. The two
  // folders with number 7 are ordered by name.
  EXPECT_EQ(names, (std::vector<std::string>{"2=+2", "4=4", "7=007", "7=7", "10=10"}));
  EXPECT_TRUE(list_pool_slots(dir / "missing").empty());
}

TEST(WorktreeLabel, IsTheFolderNameOutsideThePool) {
  EXPECT_EQ(worktree_label("/w/project/feature-x"), "feature-x");
  // A trailing slash is ignored, but the root has no name to give and is returned whole.
  EXPECT_EQ(worktree_label("/w/project/feature-x/"), "feature-x");
  EXPECT_EQ(worktree_label("/"), "/");
}

}  // namespace
}  // namespace bm::git
