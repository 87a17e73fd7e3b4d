/*
 * Checks how after-merge work is lined up: runs for one repository go one at a time on a thread
 * that ends when nothing is left, and heavy work has a separate queue under a "heavy:" key. The
 * tests write real shell scripts into the checkout, queue jobs, and read the order back from files
 * those scripts append to. As the log keeps growing, each log check compares a count taken before
 * the call with one taken after it.
 */
#include "mission/after_merge/after_merge_queue.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <optional>
#include <thread>

#include "after_merge_fixture.h"
#include "git/git_fixture.h"
#include "hub/hub_folders.h"
#include "hub/record_caches.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "test_names.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
using namespace testing;


// Waits (without asserting any time) until the queue's thread has gone.
void wait_for_empty(const std::string& key) {
  // Polls for up to 3000 × 10 ms, about 30 seconds. A failed ASSERT_EQ here only leaves this
  // helper; the calling test carries on.
  for (int i = 0; i < 3000 && after_merge_queue_length(key) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(after_merge_queue_length(key), 0u);
}

class AfterMergeQueue : public testing::AfterMergeFixture {
 protected:
  // An empty path stands for the fixture's own repository.
  AfterMergeJob job(std::int64_t mission, fs::path repository = {}) {
    return AfterMergeJob{"main", repository.empty() ? repo.path() : repository, {"f"}, hub, std::nullopt, mission};
  }
  void script(const fs::path& repository, std::string_view name, std::string_view body) {
    write_file(repository / ".brindlemor" / std::string(name), body);
  }
};

TEST_F(AfterMergeQueue, StepsOfOneRepositoryRunOneAfterAnotherWithTheirChecks) {
  // The file lies beside the checkout, so the scripts do not change the repository they run in.
  std::string trace = (repo.path().parent_path() / "trace").string();
  // The pause between start and end gives an overlapping second run time to write in between,
  // which would break the expected order of lines.
  script(repo.path(), "after-merge.sh",
         fmt::format("echo start $BRINDLEMOR_MERGED_MISSION >> '{0}'\nsleep 0.3\necho end $BRINDLEMOR_MERGED_MISSION >> '{0}'\n", trace));
  script(repo.path(), "after-merge-check.sh", fmt::format("echo check $BRINDLEMOR_MERGED_MISSION >> '{}'\n", trace));
  std::string key = after_merge_queue_key(repo.path());
  EXPECT_EQ(key, fs::canonical(repo.path() / ".git").string());

  std::promise<void> second_done;
  std::size_t waits = count_in_log(fmt::format("[after-merge] mission 2 waits for 1 run(s) before it in {}", key));
  queue_after_merge_step(job(1), {}, nullptr);
  // The callback refers to a local promise, so the test waits for it before going on.
  queue_after_merge_step(job(2), {}, [&](const AfterMergeOutcome& o) {
    EXPECT_TRUE(o.ran);
    second_done.set_value();
  });
  ASSERT_EQ(second_done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The callback alone does not show that the queue has gone. Mission 3 below must find it empty,
  // or it would log a wait.
  wait_for_empty(key);
  EXPECT_EQ(read_file(trace), "start 1\nend 1\ncheck 1\nstart 2\nend 2\ncheck 2\n");
  EXPECT_EQ(count_in_log(fmt::format("[after-merge] mission 2 waits for 1 run(s) before it in {}", key)), waits + 1);

  // A finished queue is gone: the next merge starts a new thread without waiting.
  std::size_t any_wait = count_in_log("[after-merge] mission 3 waits for");
  std::promise<void> third;
  queue_after_merge_step(job(3), {}, [&](const AfterMergeOutcome&) { third.set_value(); });
  ASSERT_EQ(third.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(count_in_log("[after-merge] mission 3 waits for"), any_wait);
  wait_for_empty(key);
}

// A linked worktree has its own folder but shares the main repository's git directory, and the key
// is built from that directory, so merges seen from either side take turns. A folder that is no
// repository falls back to its own path.
TEST_F(AfterMergeQueue, WorktreesShareTheirRepositorysQueueOtherRepositoriesDoNot) {
  fs::path worktree = repo.path().parent_path() / "wt";
  repo.git({"worktree", "add", "-q", "-b", "side", worktree.string()});
  git::testing::Repo other{"other"};
  EXPECT_EQ(after_merge_queue_key(worktree), after_merge_queue_key(repo.path()));
  EXPECT_NE(after_merge_queue_key(other.path()), after_merge_queue_key(repo.path()));
  bm::testing::TempDir plain("not-a-repo");
  EXPECT_EQ(after_merge_queue_key(plain.path()), plain.path().string());
}

TEST_F(AfterMergeQueue, HeavyWorkKeepsOneRunningAndOneWaiting) {
  std::string gate = (repo.path().parent_path() / "gate").string();
  std::string ran = (repo.path().parent_path() / "heavy-ran").string();
  // Asked with `needed`, the script says yes by exiting with 0 at once. Otherwise it blocks until
  // the gate file exists, which keeps mission 1 running while missions 2 and 3 are queued.
  script(repo.path(), "after-merge-heavy.sh",
         fmt::format("[ \"$1\" = needed ] && exit 0\nwhile [ ! -f '{}' ]; do sleep 0.05; done\n"
                     "echo $BRINDLEMOR_MERGED_MISSION >> '{}'\n",
                     gate, ran));
  std::string key = "heavy:" + after_merge_queue_key(repo.path());
  AfterMergeOptions options;
  options.wait_quiet = false;
  queue_heavy_after_merge(job(1), options);
  queue_heavy_after_merge(job(2), options);
  std::size_t dropped = count_in_log("[after-merge] mission 3 heavy work not queued: one already waits");
  queue_heavy_after_merge(job(3), options);
  // Checked while the gate is still closed: the third job is turned away during the call itself
  // and not later, when its turn would come.
  EXPECT_EQ(count_in_log("[after-merge] mission 3 heavy work not queued: one already waits"), dropped + 1);
  write_file(gate, "go");
  wait_for_empty(key);
  // Opening the gate lets mission 1 finish and then mission 2 run; mission 3 leaves no line.
  EXPECT_EQ(read_file(ran), "1\n2\n");
}

// One call to queue_after_merge handles both kinds of work. Without an after-merge.sh the step
// logs that there is nothing to run and its queue stays at 0, yet the heavy script is still queued
// under its own key.
TEST_F(AfterMergeQueue, OnlyHeavyWorkMeansNothingToRunForTheStep) {
  script(repo.path(), "after-merge-heavy.sh", "exit 1\n");
  std::size_t nothing = count_in_log(fmt::format("[after-merge] mission 5 (no ticket): no .brindlemor/after-merge.sh in {}; nothing to run", repo.path().string()));
  std::size_t heavy = count_in_log(fmt::format("[after-merge] mission 5 heavy work queued in {}", repo.path().string()));
  queue_after_merge(job(5));
  EXPECT_EQ(count_in_log(fmt::format("[after-merge] mission 5 (no ticket): no .brindlemor/after-merge.sh in {}; nothing to run", repo.path().string())), nothing + 1);
  EXPECT_EQ(count_in_log(fmt::format("[after-merge] mission 5 heavy work queued in {}", repo.path().string())), heavy + 1);
  wait_for_empty("heavy:" + after_merge_queue_key(repo.path()));
  EXPECT_EQ(after_merge_queue_length(after_merge_queue_key(repo.path())), 0u);
}

}  // namespace
}  // namespace bm::mission
