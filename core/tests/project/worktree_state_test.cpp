/*
 * Exercises the in-memory cache that holds one state per worktree path. A probe gathers cheap
 * facts about a worktree, signature_of() turns them into a signature, and store_worktree_state()
 * keeps a state under it together with the moment its read began. Later probes get the whole state
 * back, only its change count, or nothing, depending on which facts moved, on the entry's age and
 * on whether the path was marked dirty. The cache is shared by the process, so the fixture empties
 * it before and after each case.
 */
#include "project/worktree_state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

#include "git/git_fixture.h"
#include "project/sidebar_clock.h"
#include "project/state_printer.h"
#include "support/temp_dir.h"

namespace bm::project {

namespace {
using namespace std::chrono_literals;
using git::testing::log_text;

// Every fact has a value, so a case can change or clear a single one and know that it alone caused
// a miss.
WorktreeProbe probe_of(std::string path) {
  WorktreeProbe probe;
  probe.has_git_folder = true;
  probe.index_stamp = FileStamp{{100, 5}, 300};
  probe.folder_time = StampTime{90, 1};
  probe.packed_refs_stamp = FileStamp{{80, 0}, 12};
  probe.mission_base = "main";
  probe.base = "main";
  probe.head_text = "ref: refs/heads/feature\n";
  probe.head_commit = "abc";
  probe.comparison_key = "key-1";
  probe.path = std::move(path);
  return probe;
}

WorktreeState state_of(const std::string& path, std::uint64_t changed, std::uint64_t ahead = 1,
                       std::uint64_t behind = 2) {
  return {path, "main", false, changed, ahead, behind};
}

class WorktreeStateCache : public ::testing::Test {
 protected:
  void SetUp() override { trim_worktree_states({}); }
  void TearDown() override { trim_worktree_states({}); }
  // The default start is evaluated anew at each call, so plain calls in sequence never begin
  // earlier than the one before and are not dropped as outdated.
  void store(const WorktreeProbe& probe, const WorktreeState& state, SteadyTime start = sidebar_now(),
             std::optional<std::uint64_t> change = {}) {
    store_worktree_state(probe.path, signature_of(probe), state, state.changed, 0, start, change);
  }
};

TEST_F(WorktreeStateCache, ReadThatStartedEarlierNeverOverwritesALaterOne) {
  auto probe = probe_of("/w/race");
  SteadyTime early = sidebar_now();
  SteadyTime late = early + 1ms;
  store(probe, state_of(probe.path, 5), late);
  store(probe, state_of(probe.path, 9), early);
  // The order of the starts decides, not the order of arrival: 9 came last, but its read began 1
  // ms before the one that found 5.
  EXPECT_EQ(cached_worktree_state(probe.path)->changed, 5u);
  EXPECT_NE(log_text().find("state of /w/race read from an older look dropped: a newer read (5 changed, 1 ahead, 2 "
                            "behind) is kept"),
            std::string::npos);

  // With a change number passed in, the drop is logged by numbers instead of counts, so the kept
  // number is fetched first to build the expected text.
  auto kept_number = cached_change_number(probe.path);
  store(probe, state_of(probe.path, 7), early, 4242);
  EXPECT_EQ(cached_worktree_state(probe.path)->changed, 5u);
  EXPECT_NE(log_text().find(
                fmt::format("state of /w/race from generation 4242 dropped: generation {} is newer", *kept_number)),
            std::string::npos);

  // A read that started at the same instant as the kept one replaces it.
  store(probe, state_of(probe.path, 3), late);
  EXPECT_EQ(cached_worktree_state(probe.path)->changed, 3u);
}

TEST_F(WorktreeStateCache, FreshOnlyWhileTheSignatureHoldsAndNobodyMarked) {
  auto probe = probe_of("/w/fresh");
  // Taken before the store and the mark below, so that it can later stand for a read that was
  // already under way when the mark came.
  SteadyTime start = sidebar_now();
  store(probe, state_of(probe.path, 4));
  ASSERT_TRUE(fresh_worktree_state(probe));
  EXPECT_EQ(fresh_worktree_state(probe)->state.changed, 4u);

  // Any of the nine signature facts moving makes it miss.
  auto moved = probe;
  moved.packed_refs_stamp->size = 13;
  EXPECT_FALSE(fresh_worktree_state(moved));
  moved = probe;
  moved.target = true;
  EXPECT_FALSE(fresh_worktree_state(moved));
  moved = probe;
  moved.head_text.reset();
  EXPECT_FALSE(fresh_worktree_state(moved));
  // The path and the upstream flag are not part of it.
  moved = probe;
  // A full answer ignores this flag, but reusable_change_count() refuses a probe that has it set,
  // as a later case shows.
  moved.against_upstream = true;
  EXPECT_TRUE(fresh_worktree_state(moved));

  auto no_git = probe;
  no_git.has_git_folder = false;
  EXPECT_FALSE(fresh_worktree_state(no_git));

  mark_worktree_dirty(probe.path);
  EXPECT_FALSE(fresh_worktree_state(probe));
  EXPECT_FALSE(reusable_change_count(probe));
  // A read that began before the mark is dropped; the entry stays marked.
  store(probe, state_of(probe.path, 8), start);
  EXPECT_FALSE(fresh_worktree_state(probe));
  // A marked entry is withheld from the fresh lookups only; cached_worktree_state() still returns
  // it, so there is a last known state to show.
  EXPECT_EQ(cached_worktree_state(probe.path)->changed, 4u);
  // One that began after the mark stores and clears it.
  store(probe, state_of(probe.path, 6), sidebar_now());
  ASSERT_TRUE(fresh_worktree_state(probe));
  EXPECT_EQ(fresh_worktree_state(probe)->state.changed, 6u);
}

TEST_F(WorktreeStateCache, EntryIsOlderFromThreeWholeSeconds) {
  auto probe = probe_of("/w/age");
  store(probe, state_of(probe.path, 1));
  EXPECT_FALSE(fresh_worktree_state(probe)->older);
  advance_sidebar_clock_for_testing(2900ms);
  // Age does not turn the entry into a miss: it is still returned, just flagged. The flag is off
  // after 2900 ms and on once the next step makes it 3000.
  EXPECT_FALSE(fresh_worktree_state(probe)->older);
  advance_sidebar_clock_for_testing(100ms);
  EXPECT_TRUE(fresh_worktree_state(probe)->older);
}

TEST_F(WorktreeStateCache, ChangeCountIsReusedWhenOnlyTheComparedSideMoved) {
  auto probe = probe_of("/w/reuse");
  probe.target = true;
  store(probe, state_of(probe.path, 11, 3, 4));
  auto moved = probe;
  moved.comparison_key = "key-2";
  moved.packed_refs_stamp.reset();
  moved.base = "develop";
  moved.mission_base = "develop";
  moved.target = false;
  auto reused = reusable_change_count(moved);
  ASSERT_TRUE(reused);
  // Only the 11 is taken over. Base and target come from the new probe, and the stored 3 ahead and
  // 4 behind become 0, because they were counted against the old base; the caller has to count
  // them again.
  EXPECT_EQ(*reused, (WorktreeState{"/w/reuse", "develop", false, 11, 0, 0}));

  // The unary plus turns each lambda into a plain function pointer, giving the list one element
  // type. Each change starts from the probe that was just reused, so the refusal is due to that
  // change alone.
  for (auto change :
       {+[](WorktreeProbe& p) { p.index_stamp->size = 1; }, +[](WorktreeProbe& p) { p.folder_time.reset(); },
        +[](WorktreeProbe& p) { p.head_text = "x"; }, +[](WorktreeProbe& p) { p.head_commit = "def"; },
        +[](WorktreeProbe& p) { p.against_upstream = true; }, +[](WorktreeProbe& p) { p.has_git_folder = false; }}) {
    auto other = moved;
    change(other);
    EXPECT_FALSE(reusable_change_count(other));
  }
}

TEST_F(WorktreeStateCache, StatusCountsAreKeptBesideTheBadge) {
  auto probe = probe_of("/w/counts");
  EXPECT_FALSE(kept_status_counts(probe.path));
  // The badge's 5 is the sum of 3 tracked and 2 untracked files, which are kept separately.
  store_worktree_state(probe.path, signature_of(probe), state_of(probe.path, 5), 3, 2, sidebar_now(), {});
  auto counts = kept_status_counts(probe.path);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->tracked, 3u);
  EXPECT_EQ(counts->untracked, 2u);
}

TEST_F(WorktreeStateCache, FullCacheLosesTheOlderHalfByStoringTime) {
  for (int n = 0; n < 512; ++n) {
    auto probe = probe_of(fmt::format("/w/many/{}", n));
    store(probe, state_of(probe.path, n));
    // One nanosecond apart is enough to give each entry its own storing time, so which half is
    // older is never a tie.
    advance_sidebar_clock_for_testing(1ns);
  }
  ASSERT_EQ(worktree_state_cache_size(), 512u);
  // Replacing a path already in the cache removes nothing.
  auto again = probe_of("/w/many/3");
  store(again, state_of(again.path, 99));
  EXPECT_EQ(worktree_state_cache_size(), 512u);

  auto newcomer = probe_of("/w/many/new");
  store(newcomer, state_of(newcomer.path, 1));
  // Storing path 3 again made it the newest, so the 256 oldest are 0 to 256 without 3. Removing
  // them leaves 256, and the newcomer makes 257.
  EXPECT_EQ(worktree_state_cache_size(), 257u);
  EXPECT_FALSE(cached_worktree_state("/w/many/0"));
  EXPECT_FALSE(cached_worktree_state("/w/many/256"));
  EXPECT_TRUE(cached_worktree_state("/w/many/257"));
  EXPECT_TRUE(cached_worktree_state("/w/many/3"));  // stored last before the newcomer
}

TEST_F(WorktreeStateCache, ChangeNumbersOnlyGrow) {
  auto a = next_change_number();
  auto b = next_change_number();
  EXPECT_LT(a, b);
  auto probe = probe_of("/w/numbers");
  store(probe, state_of(probe.path, 1));
  EXPECT_GT(*cached_change_number(probe.path), b);
  mark_worktree_dirty(probe.path);
  auto marked = *cached_change_number(probe.path);
  // The store took a number of at least b + 1 and the mark took a higher one, so marking counts as
  // a change too.
  EXPECT_GT(marked, b + 1);
}

}  // namespace
}  // namespace bm::project
