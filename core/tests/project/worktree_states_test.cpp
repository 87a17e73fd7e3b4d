/*
 * Runs the whole path from a project's worktrees to the states in its sidebar, on real git
 * repositories. read() answers at once from fresh entries, cached counts or the last known state,
 * and leaves what is outdated to a background worker, which calls the change hook when a result
 * differs. Cases therefore follow one rhythm: read, wait_for_worker(), read again to see what the
 * worker found. Time is moved through the sidebar clock, and missions on disk supply the base
 * branches. The last two cases cover the limit on kept answers and the test for a living mission
 * holder.
 */
#include "project/worktree_states.h"
#include "project/untracked_count.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "git/git_fixture.h"
#include "git/output.h"
#include "project/commit_counts.h"
#include "project/git_facts.h"
#include "project/listings.h"
#include "project/mission_holders.h"
#include "project/shared_reads.h"
#include "project/sidebar_clock.h"
#include "project/state_printer.h"
#include "support/env.h"
#include "system/paths.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using git::testing::git_ok;
using git::testing::log_text;
using git::testing::RecordingGit;
using git::testing::Repo;
using git::testing::write_file;

// The hook's calls, for tests that wait for the background thread.
struct HookCalls {
  // The hook runs on the worker's thread while the test asks for the count, so both take this
  // lock.
  std::mutex mutex;
  std::vector<fs::path> folders;
  HookCalls() {
    install_sidebar_change_hook([this](const fs::path& folder) {
      std::lock_guard lock(mutex);
      folders.push_back(folder);
    });
  }
  // The installed hook holds a pointer to this object and must be gone before the object is.
  ~HookCalls() { install_sidebar_change_hook(nullptr); }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return folders.size();
  }
};

// A project: the main worktree on main, a mission's worktree on "feature" (one commit
// ahead, one changed file) and a worktree on the work branch.
class SidebarStates : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(slots);
    // Git creates the worktree folder itself, so only its parent is made beforehand. The branch
    // starts at main's commit, which makes the commit below the single one ahead.
    repo.git({"worktree", "add", "-q", "-b", "feature", mission_wt.string()});
    write_file(mission_wt / "f.txt", "f");
    git_ok(mission_wt, {"add", "."});
    git_ok(mission_wt, {"commit", "-q", "-m", "feature work"});
    // Left uncommitted on purpose: this is the one changed file that the cases expect.
    write_file(mission_wt / "README", "changed");
    repo.git({"worktree", "add", "-q", "-b", "work", work_wt.string()});
    write_mission("running", "main");
  }
  void write_mission(std::string_view status, std::string_view base, std::string_view extra = "") {
    // Written beside and renamed over, as missions are saved, so the folder's stamp moves.
    write_file(hub / "missions" / ".1.json.tmp",
               fmt::format(R"({{"id":1,"title":"M","goal":"g","status":"{}","directory":"{}","baseBranch":"{}"{}}})",
                           status, mission_wt.string(), base, extra));
    fs::rename(hub / "missions" / ".1.json.tmp", hub / "missions" / "1.json");
  }
  std::vector<WorktreeState> read() { return read_worktree_states(hub, repo.path(), key); }
  void wait_for_worker() {
    // Waits at most 2000 times 10 ms, 20 seconds in all, so a stuck worker fails the test instead
    // of hanging it.
    for (int n = 0; n < 2000 && background_refresh_pending(key); ++n) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(background_refresh_pending(key));
    // The reads queued their untracked counts before the pass ended.
    ASSERT_TRUE(wait_for_untracked_counts(20s));
  }
  // The result points into the given list, so with a temporary list it has to be used within the
  // same expression. A missing path is reported as a failure and yields an empty state, which lets
  // the test go on.
  const WorktreeState& of(const std::vector<WorktreeState>& states, const fs::path& path) {
    for (const auto& state : states)
      if (fs::path(state.path) == path) return state;
    static WorktreeState none;
    ADD_FAILURE() << "no state for " << path;
    return none;
  }

  testing::ScopedEnv work_branch{"BRINDLEMOR_WORK_BRANCH", "work"};
  Repo repo{"project"};
  // Worktrees in the temporary folder outside the project are hidden from the list;
  // those under the data folder's worktrees are shown.
  fs::path slots = system::worktrees_root(system::data_dir()) / repo.path().parent_path().filename();
  fs::path mission_wt = slots / "mission-wt";
  fs::path work_wt = slots / "work-wt";
  bm::testing::TempDir hub_dir;
  fs::path hub = hub_dir / "hub";
  std::string key = sidebar_path_key(repo.path());
  // The worktrees lie under the data folder, outside the temporary hub folder, and need their own
  // removal. Being the last member, this one is destroyed first, and the error code keeps a failed
  // removal from throwing in a destructor.
  struct RemoveSlots {
    fs::path path;
    ~RemoveSlots() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } remove_slots{slots};
};

TEST_F(SidebarStates, FirstReadAsksGitForEveryWorktree) {
  auto states = read();
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(fs::path(states[0].path), repo.path());
  // Without a base there is nothing to compare with, so ahead and behind are 0. The third value is
  // the target flag, set below only for the worktree on the work branch.
  EXPECT_EQ(states[0], (WorktreeState{states[0].path, "", false, 0, 0, 0}));
  EXPECT_EQ(of(states, mission_wt), (WorktreeState{mission_wt.string(), "main", false, 1, 1, 0}));
  EXPECT_EQ(of(states, work_wt), (WorktreeState{work_wt.string(), "", true, 0, 0, 0}));
  EXPECT_NE(log_text().find(fmt::format("states of 3 worktree(s) of {} read in ", repo.path().string())),
            std::string::npos);
  EXPECT_NE(log_text().find("ms: 3 asked git now, 0 only counted commits, 0 in the background, 0 shown from the last "
                            "known state"),
            std::string::npos);
  EXPECT_EQ(kept_quick_states(key), states);
  EXPECT_FALSE(background_refresh_pending(key));
}

TEST_F(SidebarStates, UnchangedWorktreesAreAnsweredWithoutGit) {
  auto first = read();
  ASSERT_TRUE(wait_for_untracked_counts(20s));  // the first read's counts are git runs of their own
  // Counts the git runs from here on; a count still under way from the first read would otherwise
  // show up among them.
  RecordingGit recorder;
  auto second = read();
  EXPECT_EQ(second, first);
  EXPECT_EQ(recorder.runs(), 0u) << git::join_texts(recorder.runs_args(), "; ");
  EXPECT_FALSE(background_refresh_pending(key));
}

TEST_F(SidebarStates, AgedStateIsShownAtOnceAndReadAgainInTheBackground) {
  HookCalls hook;
  auto first = read();
  // A change the probe cannot see: an existing file rewritten in a subfolder.
  fs::create_directories(work_wt / "src");
  write_file(work_wt / "src" / "a.txt", "1");
  git_ok(work_wt, {"add", "."});
  git_ok(work_wt, {"commit", "-q", "-m", "src"});
  read();
  // The commit moved the index and the head, so the worker has to catch up before the state can
  // serve as the settled one.
  wait_for_worker();
  auto settled = read();
  std::size_t calls_before = hook.count();
  // Aged but unchanged: read again in the background, nothing to announce.
  advance_sidebar_clock_for_testing(3s);
  EXPECT_EQ(read(), settled);
  wait_for_worker();
  EXPECT_EQ(hook.count(), calls_before);

  write_file(work_wt / "src" / "a.txt", "2");
  advance_sidebar_clock_for_testing(3s);
  auto shown = read();
  // The rewrite moved neither the index nor the worktree's top folder, so the signature still
  // matches and the outdated 0 is shown. Only the entry's age of three seconds causes the read
  // that finds the change.
  EXPECT_EQ(of(shown, work_wt).changed, 0u);
  wait_for_worker();
  EXPECT_GT(hook.count(), calls_before);
  EXPECT_EQ(fs::path(hook.folders.back()), repo.path());
  EXPECT_EQ(of(read(), work_wt).changed, 1u);
  EXPECT_NE(log_text().find(fmt::format("worktree state(s) of {} in ", repo.path().string())), std::string::npos);
}

TEST_F(SidebarStates, BaseThatMovedIsRecountedFromTheCachesOrInTheBackground) {
  HookCalls hook;
  read();
  repo.write("main2.txt", "m");
  repo.commit_all("main moves");
  // Shown from the last known state at once, recounted on the worker.
  auto shown = read();
  EXPECT_EQ(of(shown, mission_wt).behind, 0u);
  wait_for_worker();
  auto recounted = read();
  EXPECT_EQ(of(recounted, mission_wt), (WorktreeState{mission_wt.string(), "main", false, 1, 1, 1}));
  EXPECT_GE(hook.count(), 1u);

  // With the new comparison already counted, the answer comes from the caches alone.
  repo.write("main3.txt", "m");
  repo.commit_all("main moves again");
  // Main's new commit is part of the key, so it has to be computed after the commit; an earlier
  // key would belong to the old comparison.
  auto key_now = base_compare_key(mission_wt, "main");
  ASSERT_TRUE(key_now);
  // The pair is behind, then ahead. Real history would give 2 behind and 1 ahead, so seeing 40 and
  // 41 in the state proves that no commits were counted.
  remember_commit_counts(*key_now, {40, 41});
  auto counted = read();
  EXPECT_EQ(of(counted, mission_wt), (WorktreeState{mission_wt.string(), "main", false, 1, 41, 40}));
  EXPECT_NE(log_text().find("1 only counted commits"), std::string::npos);
  // Lets the worker finish while the repository and the hook still exist.
  wait_for_worker();
}

TEST_F(SidebarStates, OnlyOpenMissionsThatNobodyHoldsGiveBasesAndTargets) {
  repo.git({"branch", "develop"});
  write_mission("running", "develop");
  auto open = read();
  EXPECT_EQ(of(open, mission_wt).base, "develop");
  wait_for_worker();

  write_mission("merged", "develop");
  EXPECT_EQ(of(read(), mission_wt).base, "");
  wait_for_worker();

  write_mission("running", "develop", fmt::format(R"(,"cleanupPid":{},"cleanupAt":1)", ::getpid()));
  {
    // The mission names this process as its cleaner, and it counts as held just while this object
    // lives, even with a "cleanupAt" of 1.
    HeldMission held(1, mission_wt.string());
    EXPECT_EQ(of(read(), mission_wt).base, "");
    wait_for_worker();
  }
  // The mission file did not change between the two reads, so whether it is held has to be looked
  // up at each read and cannot follow from the file's stamp.
  EXPECT_EQ(of(read(), mission_wt).base, "develop");
  wait_for_worker();
}

TEST(KeptQuickStates, SixtyFifthProjectEmptiesTheKeptAnswers) {
  // Answers kept by earlier cases would count towards the limit of 64 and empty the store too
  // soon.
  clear_kept_quick_states();
  bm::testing::TempDir dir;
  // The project folders are never created, yet each read leaves an answer under its key; the limit
  // counts keys, not worktrees.
  for (int n = 0; n < 64; ++n) read_worktree_states(dir / "hub", dir / fmt::format("p{}", n), fmt::format("k{}", n));
  EXPECT_TRUE(kept_quick_states("k0"));
  EXPECT_TRUE(kept_quick_states("k63"));
  read_worktree_states(dir / "hub", dir / "p64", "k64");
  EXPECT_FALSE(kept_quick_states("k0"));
  EXPECT_TRUE(kept_quick_states("k64"));
}

TEST(HolderAlive, StampsOfThisAndOtherProcesses) {
  // The time is passed in, so the ages below are exact and do not depend on the real clock.
  double now = 800'000'000;
  MissionHolderView view{7, "/w/7", ::getpid(), now};
  // For its own process number a recent stamp is not enough: without a HeldMission the process
  // knows that nobody is at work.
  EXPECT_FALSE(holder_alive(view, now));
  {
    HeldMission held(7, "/w/7");
    EXPECT_TRUE(holder_alive(view, now));
  }
  EXPECT_FALSE(holder_alive(view, now));

  // The parent stands for another living process. There the stamp's age decides as well: 10
  // seconds pass, while 900 seconds or no time at all do not, although the process is still
  // running.
  MissionHolderView other{7, "/w/7", ::getppid(), now - 10};
  EXPECT_TRUE(holder_alive(other, now));
  other.at = now - 900;
  EXPECT_FALSE(holder_alive(other, now));
  other.at.reset();
  EXPECT_FALSE(holder_alive(other, now));
  // Process number 0 addresses the caller's own group in a signal check and would seem alive. The
  // next one, 2147483648, is one above the largest signed 32-bit number and would turn negative if
  // narrowed.
  EXPECT_FALSE(holder_alive({7, "", 0, now}, now));
  EXPECT_FALSE(holder_alive({7, "", std::int64_t{1} << 31, now}, now));
}

}  // namespace
}  // namespace bm::project
