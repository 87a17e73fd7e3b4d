/*
 * Tests the cache of built sidebar listings and the change tokens that make a kept listing stale.
 * ask() goes through the cache, and the build counter tells whether an answer was kept or built
 * anew. A hook that runs inside a build lets a test hold the build open or announce a change under
 * it. Bumping a hub's token drops its kept listing, and each listing carries in its epoch the
 * token it was built at. This state outlives a single test, so the fixture clears the caches first
 * and builds are compared as differences.
 */
#include "project/tree_cache.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "git/git_fixture.h"
#include "hub/hub_folders.h"
#include "project/listings.h"
#include "project/mission_holders.h"
#include "project/record_times.h"
#include "project/shared_reads.h"
#include "project/workflow_rows.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using git::testing::write_file;

// Blocks until `done` holds, without sleeping; fails the test after 30 s.
template <typename Done>
bool wait_for(Done&& done) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class TreeCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare cache sizes with fixed numbers such as 0 and 1, so an entry left by an
    // earlier test would break them.
    clear_tree_cache_for_testing();
    trim_listing_caches({});
    clear_workflow_row_caches_for_testing();
    ASSERT_TRUE(hub::create_hub_folder(hub, repo.path()).has_value());
    for (int id = 1; id <= 3; ++id)
      write_file(hub / "missions" / fmt::format("{}.json", id),
                 fmt::format(R"({{"id":{},"title":"M{}","goal":"g","status":"planning"}})", id, id));
  }
  // Cleared here as well as in the tests, because an ASSERT can leave a test early and a hook that
  // captures its locals by reference would then dangle.
  void TearDown() override { set_listing_build_hook_for_testing(nullptr); }
  ProjectSidebarListing ask() { return cached_sidebar_listing(hub, workflows, std::nullopt); }
  git::testing::Repo repo;
  testing::TempDir dir;
  fs::path hub = dir / "hub";
  fs::path workflows = dir / "workflows";
};

TEST_F(TreeCacheTest, TenConcurrentAskersShareOneBuild) {
  std::uint64_t before = sidebar_listing_builds();
  // The one build holds until the nine others are waiting on it.
  set_listing_build_hook_for_testing([] { EXPECT_TRUE(wait_for([] { return listing_waiters() == 9; })); });
  std::vector<std::future<ProjectSidebarListing>> askers;
  // Real threads are needed: a deferred asker would run only inside get(), one after another, and
  // nine waiters would never gather.
  for (int n = 0; n < 10; ++n) askers.push_back(std::async(std::launch::async, [this] { return ask(); }));
  std::vector<ProjectSidebarListing> answers;
  for (auto& asker : askers) answers.push_back(asker.get());

  EXPECT_EQ(sidebar_listing_builds() - before, 1u);
  ASSERT_EQ(answers[0].missions.size(), 3u);
  for (const auto& answer : answers) EXPECT_EQ(sidebar_listing_to_json(answer), sidebar_listing_to_json(answers[0]));
  EXPECT_EQ(listing_waiters(), 0);

  // The next ask right away is answered from the kept listing.
  set_listing_build_hook_for_testing(nullptr);
  EXPECT_EQ(sidebar_listing_to_json(ask()), sidebar_listing_to_json(answers[0]));
  EXPECT_EQ(sidebar_listing_builds() - before, 1u);
}

TEST_F(TreeCacheTest, AnnouncedChangeDropsTheKeptListingAndOneDuringABuildIsNotKept) {
  ProjectSidebarListing first = ask();
  EXPECT_EQ(tree_cache_size(), 1u);
  std::uint64_t token = bump_change_token(hub, {"missions"});
  EXPECT_EQ(tree_cache_size(), 0u);

  // A change announced while the listing is built: the answer goes out, but is not kept.
  std::uint64_t builds = sidebar_listing_builds();
  // The bump comes after the build has taken its epoch, so the answer carries the old token while
  // the hub is already at token + 1.
  set_listing_build_hook_for_testing([&] { bump_change_token(hub, {"missions"}); });
  ProjectSidebarListing during = ask();
  EXPECT_EQ(during.epoch, token);
  EXPECT_EQ(tree_cache_size(), 0u);
  set_listing_build_hook_for_testing(nullptr);

  ProjectSidebarListing after = ask();
  // One build for the ask that was overtaken and one for the ask after it; the last ask below adds
  // none.
  EXPECT_EQ(sidebar_listing_builds() - builds, 2u);
  EXPECT_EQ(after.epoch, token + 1);
  EXPECT_EQ(tree_cache_size(), 1u);
  EXPECT_EQ(sidebar_listing_to_json(ask()), sidebar_listing_to_json(after));
  EXPECT_EQ(sidebar_listing_builds() - builds, 2u);
}

TEST_F(TreeCacheTest, ChangingTheHeldMissionsBuildsAgain) {
  ask();
  std::uint64_t builds = sidebar_listing_builds();
  {
    // The mission is held only until the end of this block. Letting it go changes the held set a
    // second time, so the ask after the block builds again although the set is back to what it was
    // at the first ask.
    HeldMission held(1, (dir / "wt").string());
    ask();
    EXPECT_EQ(sidebar_listing_builds() - builds, 1u);
  }
  ask();
  EXPECT_EQ(sidebar_listing_builds() - builds, 2u);
}

TEST_F(TreeCacheTest, RemovedCleaningWorktreeMakesTheKeptListingStale) {
  fs::path worktree = system::worktrees_root(system::data_dir()) / fmt::format("m-9-{}", ::getpid());
  repo.git({"worktree", "add", "-q", "-b", "m-9", worktree.string()});
  // Stamped for clean-up by a live process other than this one.
  write_file(hub / "missions" / "9.json",
             fmt::format(R"({{"id":9,"title":"M9","goal":"g","status":"running","directory":"{}","branch":"m-9",)"
                         R"("cleanupPid":{},"cleanupAt":{}}})",
                         worktree.string(), ::getppid(), now_since_2001() - 100));
  ProjectSidebarListing first = ask();
  ASSERT_EQ(first.cleaning_worktrees.size(), 1u);
  std::uint64_t builds = sidebar_listing_builds();
  ask();
  EXPECT_EQ(sidebar_listing_builds(), builds);

  // Nothing is announced here, so no token moves; the kept listing has to be found stale from the
  // missing folder alone.
  fs::remove_all(worktree);
  ask();
  EXPECT_EQ(sidebar_listing_builds() - builds, 1u);
}

TEST(ChangeTokens, FiveHundredThirteenthProjectFoldsTheSmallestHalfWithoutLoweringAnyToken) {
  testing::TempDir dir;
  std::vector<fs::path> hubs;
  // Fill the table to its bound with distinct counts, whatever an earlier test left.
  for (int n = 0; change_token_count() < 512; ++n) {
    hubs.push_back(dir / fmt::format("hub-{}", n));
    // Hub n gets n % 5 + 1 bumps, so the counts run 1, 2, 3, 4, 5 and start over, which gives the
    // fold smaller and larger entries to choose between.
    for (int b = 0; b <= n % 5; ++b) bump_change_token(hubs.back(), {"issues"});
  }
  std::vector<std::uint64_t> before;
  for (const auto& hub : hubs) before.push_back(change_token(sidebar_path_key(hub)));

  std::uint64_t first = bump_change_token(dir / "one-more", {});
  // Of the 512 entries the smaller 256 are folded away; the 256 that stay and the new one make
  // 257.
  EXPECT_EQ(change_token_count(), 257u);
  // A folded hub may read a higher token than before, which costs at most a needless build. A
  // lower one could match the epoch of an old listing and make it look current.
  for (std::size_t n = 0; n < hubs.size(); ++n) EXPECT_GE(change_token(sidebar_path_key(hubs[n])), before[n]);
  EXPECT_GT(bump_change_token(dir / "one-more", {}), first);
}

TEST_F(TreeCacheTest, BumpWithoutAHubEmptiesBothCachesAndIssuesAloneKeepWorkflowRows) {
  fs::create_directories(workflows);
  ask();
  workflow_rows(hub, workflows);
  std::string key = sidebar_path_key(hub);
  std::uint64_t token = change_token(key);

  bump_change_token(hub, {"issues"});
  EXPECT_EQ(tree_cache_size(), 0u);
  EXPECT_EQ(workflow_row_cache_size(), 1u);
  bump_change_token(hub, {"workflows"});
  EXPECT_EQ(workflow_row_cache_size(), 0u);

  ask();
  workflow_rows(hub, workflows);
  bump_change_token(std::nullopt, {});
  // Three bumps have reached this hub: issues, workflows, and the one that names no hub and so
  // counts for it too.
  EXPECT_EQ(change_token(key), token + 3);
  EXPECT_EQ(tree_cache_size(), 0u);
  EXPECT_EQ(workflow_row_cache_size(), 0u);
}

}  // namespace
}  // namespace bm::project
