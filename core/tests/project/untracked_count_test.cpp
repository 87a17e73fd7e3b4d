/*
 * Tests the second half of a worktree look. The look itself stores and returns a badge at once,
 * from tracked changes plus any untracked count already kept, and queues a job; background workers
 * then ask git for the untracked files, correct the stored badge and announce it through the
 * change hook. A job carries the signature and time of its look, and its result is used only while
 * that look is still the latest one stored. The store, the queue, the hook and the log are shared,
 * so the tests use their own folders and wait for the queue before they check.
 */
#include "project/untracked_count.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <regex>

#include "git/git_fixture.h"
#include "project/full_read.h"
#include "project/sidebar_clock.h"
#include "project/worktree_probe.h"
#include "project/worktree_states.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using git::testing::log_text;
using git::testing::Repo;
using git::testing::write_file;

// Records the folders announced through the change hook. The hook runs on the worker threads,
// hence the mutex. It captures this object, so the destructor has to take it out again, and tests
// wait for the queue before the object goes.
struct UntrackedHookCalls {
  std::mutex mutex;
  std::vector<fs::path> folders;
  UntrackedHookCalls() {
    install_sidebar_change_hook([this](const fs::path& folder) {
      std::lock_guard lock(mutex);
      folders.push_back(folder);
    });
  }
  ~UntrackedHookCalls() { install_sidebar_change_hook(nullptr); }
  std::vector<fs::path> calls() {
    std::lock_guard lock(mutex);
    // Returns a copy made under the lock, so a test can compare it while workers may still add to
    // the original.
    return folders;
  }
};

std::size_t untracked_occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search goes on one character after each hit, so overlapping hits count too: "aa" occurs
  // twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A repository with one changed tracked file and two untracked files in a new folder,
// which a status without every untracked file would show as one.
struct UntrackedChangedRepo {
  Repo repo;
  UntrackedChangedRepo() {
    repo.write("README", "changed\n");
    repo.write("fresh/a.txt", "a\n");
    repo.write("fresh/b.txt", "b\n");
  }
  // Probes the folder anew on each call, so a test that changes files has to call it again to see
  // them.
  WorktreeProbe probe() const { return probe_worktree({repo.path().string(), "main", "", "", false, true}); }
};

TEST(UntrackedCount, TheLookShowsTrackedChangesAndTheWorkersAddEveryUntrackedFile) {
  UntrackedHookCalls hook;
  UntrackedChangedRepo fixture;
  const fs::path& folder = fixture.repo.path();
  WorktreeProbe probe = fixture.probe();
  ASSERT_TRUE(probe.has_git_folder);

  WorktreeState first = read_worktree_state_full(folder, 2, {std::nullopt, probe, std::nullopt});
  EXPECT_EQ(first.changed, 1u) << "the look leaves untracked files to the workers";
  ASSERT_TRUE(wait_for_untracked_counts(20s));
  // The one tracked change and the two files in fresh/ make 3; a status that folds the new folder
  // into one line would give 2.
  EXPECT_EQ(cached_worktree_state(probe.path)->changed, 3u);
  auto counts = kept_status_counts(probe.path);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->tracked, 1u);
  EXPECT_EQ(counts->untracked, 2u);
  EXPECT_EQ(hook.calls(), std::vector<fs::path>{folder});
  // The time taken differs from run to run, so the line is matched by pattern instead of as fixed
  // text.
  std::regex counted(fmt::format("untracked files of {} counted in [0-9]+ms: 3 status lines, badge now 3 changed, 0 "
                                 "ahead, 0 behind",
                                 folder.string()));
  EXPECT_TRUE(std::regex_search(log_text(), counted)) << log_text();

  // The next look shows the kept count at once, and the same count changes nothing.
  WorktreeState second = read_worktree_state_full(folder, 2, {std::nullopt, probe, std::nullopt});
  // No wait comes before this check: 3 is the tracked 1 plus the 2 kept from the last count, not
  // the result of a new one.
  EXPECT_EQ(second.changed, 3u);
  ASSERT_TRUE(wait_for_untracked_counts(20s));
  EXPECT_EQ(hook.calls().size(), 1u) << "an unchanged badge is not announced";
  EXPECT_EQ(untracked_occurrences(log_text(), fmt::format("untracked files of {} counted", folder.string())), 1u)
      << "a fast count that changes nothing is not logged";

  // A removed untracked file lowers the badge on the next look's count.
  fs::remove(folder / "fresh/b.txt");
  probe = fixture.probe();
  read_worktree_state_full(folder, 2, {std::nullopt, probe, std::nullopt});
  ASSERT_TRUE(wait_for_untracked_counts(20s));
  // README and fresh/a.txt are left, so the badge falls from 3 to 2, and as it changed it is
  // announced a second time.
  EXPECT_EQ(cached_worktree_state(probe.path)->changed, 2u);
  EXPECT_EQ(hook.calls().size(), 2u);
}

TEST(UntrackedCount, WithoutAHookTheBadgeIsStillCounted) {
  // Set explicitly, so the test does not depend on what an earlier one left installed.
  install_sidebar_change_hook(nullptr);
  UntrackedChangedRepo fixture;
  WorktreeProbe probe = fixture.probe();
  read_worktree_state_full(fixture.repo.path(), 2, {std::nullopt, probe, std::nullopt});
  ASSERT_TRUE(wait_for_untracked_counts(20s));
  EXPECT_EQ(cached_worktree_state(probe.path)->changed, 3u);
}

TEST(UntrackedCount, AJobWhoseLookIsNoLongerTheLatestRunsNoGit) {
  // Each case names its own folder; none of them exists, so a git run would fail loudly.
  bm::testing::TempDir root{"bm-untracked-skip"};
  WorktreeSignature signature;
  signature.base = "main";
  WorktreeSignature other = signature;
  other.base = "dev";
  WorktreeState state{"", "", false, 4, 1, 0};
  // One fixed time for all cases, so that "newer-look" is newer by exactly the second added to it.
  SteadyTime look = sidebar_now();
  struct Case {
    const char* name;
    bool stored;
    bool marked;
    SteadyTime stored_at;
    const WorktreeSignature* stored_signature;
  };
  // Each case breaks one condition and keeps the rest: nothing stored for the path, an entry
  // marked dirty, an entry from a look one second later, and an entry whose signature has base
  // "dev" where the job has "main".
  const Case cases[] = {
      {"gone", false, false, look, &signature},
      {"marked", true, true, look, &signature},
      {"newer-look", true, false, look + 1s, &signature},
      {"other-files", true, false, look, &other},
  };
  for (const auto& one : cases) {
    std::string path = (root.path() / one.name).string();
    // The entry is stored before it is marked, so that the mark falls on an entry that exists.
    if (one.stored) store_worktree_state(path, *one.stored_signature, state, 4, std::nullopt, one.stored_at, 1);
    if (one.marked) mark_worktree_dirty(path);
    queue_untracked_count({path, signature, look, false, root.path()});
  }
  ASSERT_TRUE(wait_for_untracked_counts(20s));
  for (const auto& one : cases) {
    std::string path = (root.path() / one.name).string();
    EXPECT_EQ(untracked_occurrences(log_text(), fmt::format("untracked count of {} skipped before git: job already expired or "
                                                  "superseded",
                                                  path)),
              1u)
        << one.name;
    // The folders do not exist, so a job that got as far as git would leave this failure line in
    // the log.
    EXPECT_EQ(log_text().find(fmt::format("untracked count of {} failed", path)), std::string::npos) << one.name;
  }
}

// A git in front of the real one that waits for a gate file before it runs, so that a
// newer look can be stored while the count is under way.
struct UntrackedGatedGit {
  bm::testing::TempDir dir{"bm-gated-git"};
  // Read before the constructor body changes PATH, and put back by the destructor.
  std::string old_path = std::getenv("PATH");
  UntrackedGatedGit() {
    // The script reports that it was reached by making "started", then polls for "open". It runs
    // the real git by its full path, because a lookup through PATH would find the script again and
    // loop.
    write_file(dir.path() / "git", fmt::format("#!/bin/sh\ntouch '{0}/started'\nwhile [ ! -e '{0}/open' ]; do sleep "
                                               "0.02; done\nexec /usr/bin/git \"$@\"\n",
                                               dir.path().string()));
    ::chmod((dir.path() / "git").c_str(), 0755);
    ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
  }
  ~UntrackedGatedGit() {
    // The gate is opened first, so that a script still waiting can finish even when the test left
    // early on a failed ASSERT.
    open();
    ::setenv("PATH", old_path.c_str(), 1);
  }
  void open() { write_file(dir.path() / "open", ""); }
  bool started() const { return fs::exists(dir.path() / "started"); }
};

TEST(UntrackedCount, ACountThatArrivesAfterANewerLookIsDropped) {
  UntrackedChangedRepo fixture;
  std::string path = fixture.repo.path().string();
  WorktreeSignature signature;
  SteadyTime look = sidebar_now();
  // Stored with the same signature and time as the job below, so the job passes the check before
  // git and is overtaken only while git runs.
  store_worktree_state(path, signature, {path, "", false, 1, 0, 0}, 1, std::nullopt, look, 1);
  {
    UntrackedGatedGit gated;
    queue_untracked_count({path, signature, look, false, fixture.repo.path()});
    // The worker is in git: a newer look stores its numbers meanwhile.
    for (int i = 0; i < 2000 && !gated.started(); ++i) std::this_thread::sleep_for(5ms);
    // The poll above gives up after 2000 waits of 5 ms, about ten seconds. Going on without
    // "started" would store the newer look before the job reached git, and the job would be
    // skipped instead of dropped.
    ASSERT_TRUE(gated.started());
    store_worktree_state(path, signature, {path, "", false, 7, 2, 1}, 7, std::nullopt, look + 1s, 2);
    gated.open();
    ASSERT_TRUE(wait_for_untracked_counts(20s));
  }
  // The count itself would have given 3, from README and the two fresh files; 7 shows that the
  // newer look was not overwritten.
  EXPECT_EQ(cached_worktree_state(path)->changed, 7u);
  EXPECT_NE(log_text().find(fmt::format("untracked count of {} from an older look dropped: a newer read (7 changed, 2 "
                                        "ahead, 1 behind) is kept",
                                        path)),
            std::string::npos)
      << log_text();
}

TEST(UntrackedCount, AFailingGitLeavesTheBadgeAndSaysWhy) {
  bm::testing::TempDir plain{"bm-untracked-plain"};
  std::string path = plain.path().string();
  WorktreeSignature signature;
  SteadyTime look = sidebar_now();
  // The 5 is an arbitrary earlier badge. The folder is no repository, so git fails and this number
  // has to survive.
  store_worktree_state(path, signature, {path, "", false, 5, 0, 0}, 5, std::nullopt, look, 1);
  queue_untracked_count({path, signature, look, true, plain.path()});
  ASSERT_TRUE(wait_for_untracked_counts(20s));
  EXPECT_EQ(cached_worktree_state(path)->changed, 5u);
  std::string log = log_text();
  std::size_t at = log.find(fmt::format("untracked count of {} failed: ", path));
  ASSERT_NE(at, std::string::npos) << log;
  // The search starts at the failure line of this folder, so the same words earlier in the log
  // cannot satisfy it.
  EXPECT_NE(log.find("not a git repository", at), std::string::npos) << log.substr(at);
}

TEST(UntrackedCount, StatusLinesLeaveOutBranchHeadersOnlyWhenAskedWithThem) {
  const std::string with_headers = "# branch.oid abc\n# branch.head main\n1 .M N... a\r\n\n? new.txt\n";
  // Of the five lines two are headers and one is blank, which leaves 2. Without the flag the
  // headers count as well and give 4; the blank line counts in neither case.
  EXPECT_EQ(count_status_lines(with_headers, true), 2u);
  EXPECT_EQ(count_status_lines(with_headers, false), 4u);
  EXPECT_EQ(count_status_lines(" M a\n?? b", false), 2u) << "a last line without its line feed counts";
  EXPECT_EQ(count_status_lines("", true), 0u);
}

}  // namespace
}  // namespace bm::project
