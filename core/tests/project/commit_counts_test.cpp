/*
 * Builds real repositories with linked worktrees and checks how changed files and commits ahead or
 * behind are counted, kept and reused. A probe describes a worktree first; a full read then asks
 * git for file status and commits, while a recount keeps the changed figure it was handed and asks
 * for commits alone. Full reads pass through a gate with a limited number of places, and untracked
 * files are added later by background workers. The caches and the gate belong to the process, so
 * some tests reset them or restore their settings.
 */
#include "project/commit_counts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "git/git_fixture.h"
#include "project/full_read.h"
#include "project/git_facts.h"
#include "project/scan_gate.h"
#include "project/untracked_count.h"
#include "project/state_printer.h"
#include "project/worktree_probe.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using git::testing::log_text;
using git::testing::RecordingGit;
using git::testing::Repo;

// Shortens the wait at the gate for one scope. The destructor puts 12 seconds back even when a
// failed assertion leaves the test early, so later tests in this process are not affected.
struct ShortGateWait {
  explicit ShortGateWait(std::chrono::milliseconds wait) { set_scan_gate_wait_for_testing(wait); }
  ~ShortGateWait() { set_scan_gate_wait_for_testing(12000ms); }
};

// Counts the recorded git runs whose arguments contain the word, so a test can tell which kind of
// command was started.
size_t runs_with(const RecordingGit& git, std::string_view word) {
  size_t n = 0;
  for (const auto& line : git.runs_args())
    if (line.find(word) != std::string::npos) ++n;
  return n;
}

// A repository with a linked worktree on branch "feature": two commits ahead of main,
// main one commit ahead of where feature started, one changed and one new file.
struct FeatureRepo {
  Repo repo;
  fs::path worktree = repo.path().parent_path() / "feature-wt";
  FeatureRepo() {
    repo.git({"worktree", "add", "-q", "-b", "feature", worktree.string()});
    for (int n = 0; n < 2; ++n) {
      git::testing::write_file(worktree / fmt::format("f{}.txt", n), "x");
      git::testing::git_ok(worktree, {"add", "."});
      git::testing::git_ok(worktree, {"commit", "-q", "-m", fmt::format("f{}", n)});
    }
    // Committed after feature has branched off, so main gains one commit that feature lacks. Done
    // before the worktree was added, it would leave feature behind by 0.
    repo.write("main.txt", "m");
    repo.commit_all("main moves");
    git::testing::write_file(worktree / "README", "changed");
    git::testing::write_file(worktree / "new.txt", "new");
  }
  WorktreeProbe probe(std::string base = "main") const {
    return probe_worktree({worktree.string(), "feature", base, base, true, false});
  }
};

TEST(ScanThreadLimit, HalfTheProcessorsFromOneToFour) {
  static const struct {
    std::optional<std::size_t> processors;
    std::size_t limit;
  } cases[] = {{std::nullopt, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {64, 4}};
  // Half is rounded down and then held between 1 and 4: 5 gives 2, 1 gives 0 and is raised to 1,
  // 64 gives 32 and is lowered to 4. An unknown number of processors gives 1.
  for (const auto& c : cases) EXPECT_EQ(scan_thread_limit_for(c.processors), c.limit);
}

TEST(LeftRightCounts, TwoUnsignedNumbersOrNothing) {
  static const struct {
    const char* output;
    std::optional<CommitCounts> counts;
  } cases[] = {
      {"3\t5\n", CommitCounts{3, 5}},
      {"+3 5", CommitCounts{3, 5}},
      {"x 3 y 5", CommitCounts{3, 5}},
      {"3\n", std::nullopt},
      {"", std::nullopt},
      {"1 2 3", std::nullopt},
      {"-1 2", std::nullopt},
      {"18446744073709551616 2", std::nullopt},
  };
  // Words that are not unsigned numbers are passed over, and exactly two numbers must remain. So x
  // 3 y 5 is accepted, while in the last two cases one word drops out, as -1 has a sign and
  // 18446744073709551616 is one more than 64 bits can hold.
  for (const auto& c : cases) EXPECT_EQ(parse_left_right_counts(c.output), c.counts) << c.output;
}

TEST(StatusEntries, TrackedAndUntrackedCountedWithRenamesAsOne) {
  using namespace std::string_literals;
  // The entries are separated by NUL bytes, so the s suffix is needed; a plain literal would end
  // at the first one. A rename is followed by its old path as a field of its own, which must not
  // be taken for another entry.
  std::string porcelain = " M a.txt\0R  new.txt\0old.txt\0?? u1\0?? dir/\0A  b\0!! ignored\0"s;
  StatusCounts counts = count_status_entries(porcelain);
  // The three are the modified a.txt, the rename and the added b. The ignored entry falls in
  // neither count.
  EXPECT_EQ(counts.tracked, 3u);
  EXPECT_EQ(counts.untracked, 2u);
}

TEST(ScanGate, ThirdCallerWaitsForAPlaceAndGivesUpAfterTheWait) {
  ShortGateWait wait(200ms);
  auto first = acquire_scan_gate(2);
  auto second = acquire_scan_gate(2);
  ASSERT_TRUE(first && second);
  // Both places are held, so this call waits out the 200 ms and comes back empty.
  EXPECT_FALSE(acquire_scan_gate(2));

  auto third = std::async(std::launch::async, [] { return acquire_scan_gate(2).has_value(); });
  // Gives the third caller time to start waiting, yet stays well below its 200 ms limit, so the
  // release reaches it while it still waits.
  std::this_thread::sleep_for(50ms);
  first->release();
  EXPECT_TRUE(third.get());
  // The third caller's place went back when its result was dropped, so one is free.
  EXPECT_TRUE(acquire_scan_gate(2));
}

TEST(FullRead, CountsChangedFilesAndCommitsAndKeepsThem) {
  FeatureRepo fixture;
  auto probe = fixture.probe();
  ASSERT_TRUE(probe.comparison_key);
  // The last field of the request is the state kept from before; here there is none, so the counts
  // have to come from git.
  WorktreeState state = read_worktree_state_full(fixture.repo.path(), 2, {std::nullopt, probe, std::nullopt});
  // The new file is counted afterwards, by the untracked workers.
  EXPECT_EQ(state, (WorktreeState{fixture.worktree.string(), "main", true, 1, 2, 1}));
  // The untracked file is added in the background, and the cached state has to be looked at after
  // that: changed then goes from 1 to 2.
  ASSERT_TRUE(wait_for_untracked_counts(std::chrono::seconds(20)));
  EXPECT_EQ(cached_worktree_state(probe.path), (WorktreeState{fixture.worktree.string(), "main", true, 2, 2, 1}));
  // These counts are in left and right order, main's own commit first and then the two of feature.
  // The state lists the same figures as ahead 2 and behind 1.
  EXPECT_EQ(cached_commit_counts(*probe.comparison_key), (CommitCounts{1, 2}));
  auto counts = kept_status_counts(probe.path);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->tracked, 1u);
  EXPECT_EQ(counts->untracked, 1u);
  EXPECT_TRUE(fresh_worktree_state(probe));
}

TEST(FullRead, MainWorktreeIsComparedWithItsUpstream) {
  Repo origin("origin");
  Repo clone("clone");
  clone.git({"remote", "add", "origin", origin.path().string()});
  clone.git({"fetch", "-q", "origin"});
  // Puts the clone on the fetched history, so the local commit below is the single difference from
  // upstream and gives ahead 1, behind 0.
  clone.git({"reset", "-q", "--hard", "origin/main"});
  clone.git({"branch", "-q", "--set-upstream-to=origin/main"});
  clone.write("mine.txt", "1");
  clone.commit_all("local");
  // The base is empty here, and the comparison falls to the upstream branch set above.
  auto probe = probe_worktree({clone.path().string(), "main", "", "", false, true});
  WorktreeState state = read_worktree_state_full(clone.path(), 2, {std::nullopt, probe, std::nullopt});
  EXPECT_EQ(state.ahead, 1u);
  EXPECT_EQ(state.behind, 0u);
}

TEST(FullRead, BusyGateAnswersWithoutGit) {
  ShortGateWait wait(100ms);
  FeatureRepo fixture;
  auto probe = fixture.probe();
  // Takes the one place there is with a limit of 1, so the reads below have to give up after their
  // 100 ms.
  auto held = acquire_scan_gate(1);
  ASSERT_TRUE(held);
  // Recording starts after the fixture is built, so the git commands of the setup stay out of the
  // count.
  RecordingGit git;
  WorktreeState state = read_worktree_state_full(fixture.repo.path(), 1, {std::nullopt, probe, std::nullopt});
  EXPECT_EQ(state, (WorktreeState{fixture.worktree.string(), "main", true, 0, 0, 0}));
  EXPECT_EQ(git.runs(), 0u);
  EXPECT_NE(log_text().find(fmt::format("state scan gate busy for 100ms at {}; showing base and target only",
                                        fixture.worktree.string())),
            std::string::npos);

  // Git would never report 6 changed files here, so getting 6 back shows that the kept state was
  // returned as it was.
  WorktreeState kept{probe.path, "main", true, 6, 0, 0};
  EXPECT_EQ(read_worktree_state_full(fixture.repo.path(), 1, {std::nullopt, probe, kept}), kept);
  EXPECT_NE(log_text().find(
                fmt::format("state scan gate busy for 100ms at {}; kept the last counts", fixture.worktree.string())),
            std::string::npos);
}

TEST(RecountCommits, CountsOnlyCommitsOnceAndThenFromTheCache) {
  FeatureRepo fixture;
  auto probe = fixture.probe();
  // The kept figure 7 differs from what git status would say. Finding it in the result shows that
  // files were not counted again.
  WorktreeState kept{probe.path, "main", true, 7, 0, 0};
  RecordingGit git;
  WorktreeState first = recount_commits(fixture.repo.path(), {std::nullopt, probe, kept});
  EXPECT_EQ(first, (WorktreeState{probe.path, "main", true, 7, 2, 1}));
  EXPECT_EQ(runs_with(git, "rev-list"), 1u);
  EXPECT_EQ(runs_with(git, "status"), 0u);
  WorktreeState second = recount_commits(fixture.repo.path(), {std::nullopt, probe, kept});
  EXPECT_EQ(second, first);
  // The total is still the one run of the first recount, so the second was answered from the kept
  // commit counts.
  EXPECT_EQ(git.runs(), 1u);
  EXPECT_EQ(cached_worktree_state(probe.path), first);
}

TEST(RecountCommits, RefusedBaseNameStillCountsButKeepsNothing) {
  FeatureRepo fixture;
  auto probe = fixture.probe("main~0");
  // This names the same commit as main, so the counts come out the same, but the probe gives no
  // comparison key for it and there is nothing to store them under.
  ASSERT_FALSE(probe.comparison_key);
  WorktreeState kept{probe.path, "main~0", true, 7, 0, 0};
  std::size_t before = commit_count_cache_size();
  WorktreeState state = recount_commits(fixture.repo.path(), {std::nullopt, probe, kept});
  EXPECT_EQ(state.ahead, 2u);
  EXPECT_EQ(state.behind, 1u);
  EXPECT_EQ(commit_count_cache_size(), before);
}

TEST(RecountCommits, FailedCountFallsBackOnTheFullRead) {
  FeatureRepo fixture;
  auto probe = fixture.probe("no-such-branch");
  WorktreeState kept{probe.path, "no-such-branch", true, 99, 0, 0};
  WorktreeState state = recount_commits(fixture.repo.path(), {std::nullopt, probe, kept});
  EXPECT_EQ(state.changed, 1u);  // from git status (its tracked change), not the kept 99
}

TEST(RecountCommits, BaseNameIsNeverTakenForAnOption) {
  FeatureRepo fixture;
  fs::path planted = fixture.worktree / "planted";
  // The base name looks like a git option that names an output file.
  std::string base = "--output=" + planted.string();
  auto probe = fixture.probe(base);
  WorktreeState kept{probe.path, base, true, 7, 0, 0};
  WorktreeState state = recount_commits(fixture.repo.path(), {std::nullopt, probe, kept});
  // The range is written as the base followed by ...HEAD, so a base taken for an option would have
  // left a file with that ending.
  EXPECT_FALSE(fs::exists(planted.string() + "...HEAD"));
  EXPECT_EQ(state.changed, 1u);  // the count failed, so the full read answered
  EXPECT_EQ(state.ahead, 0u);
}

TEST(ReadWorktreesParallel, OneStatePerRequestInOrder) {
  FeatureRepo fixture;
  std::vector<WorktreeReadRequest> requests;
  auto main_probe = probe_worktree({fixture.repo.path().string(), "main", "", "", false, true});
  requests.push_back({std::nullopt, fixture.probe(), std::nullopt});
  requests.push_back({std::nullopt, main_probe, std::nullopt});
  // This request carries a kept state, so its commits alone are counted and the 5 stays. The first
  // request asks for the same worktree without one and gets a full read.
  requests.push_back({std::nullopt, fixture.probe(), WorktreeState{fixture.worktree.string(), "main", true, 5, 0, 0}});
  auto states = read_worktrees_parallel(fixture.repo.path(), requests);
  ASSERT_EQ(states.size(), 3u);
  // The untracked file waits for the untracked workers.
  EXPECT_EQ(states[0], (WorktreeState{fixture.worktree.string(), "main", true, 1, 2, 1}));
  EXPECT_EQ(states[1].path, fixture.repo.path().string());
  EXPECT_EQ(states[1].changed, 0u);
  EXPECT_EQ(states[2], (WorktreeState{fixture.worktree.string(), "main", true, 5, 2, 1}));
  // No requests give an empty result.
  EXPECT_TRUE(read_worktrees_parallel(fixture.repo.path(), {}).empty());
}

TEST(CommitCountCache, FullCacheLosesItsOlderHalf) {
  // Empties the cache of what earlier tests left, so the 256 keys below fill it exactly.
  trim_commit_counts({});
  for (int n = 0; n < 256; ++n) remember_commit_counts(fmt::format("k{}", n), {1, 2});
  ASSERT_EQ(commit_count_cache_size(), 256u);
  remember_commit_counts("k257", {3, 4});
  // The 257th key drops the older 128 of 256 before it is stored, which leaves 129.
  EXPECT_EQ(commit_count_cache_size(), 129u);
  EXPECT_EQ(cached_commit_counts("k257"), (CommitCounts{3, 4}));
  trim_commit_counts({});
}

}  // namespace
}  // namespace bm::project
