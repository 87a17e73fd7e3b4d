/*
 * Builds the sidebar listing of one project from real files and checks which rows it holds and
 * when it next falls due for a change. The fixture sets up a hub folder inside a temporary
 * directory plus a git repository, and tests write mission, issue, channel, document and workflow
 * files into it before building. Several missions carry the id of a live process, since clean-up
 * and grading count only while their process runs and is recent enough. The last two tests call
 * the helpers for timing text and grading directly.
 */
#include "project/sidebar_listing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

#include "git/git_fixture.h"
#include "git/submodules.h"
#include "hub/hub_folders.h"
#include "project/listings.h"
#include "project/record_times.h"
#include "project/workflow_rows.h"
#include "support/temp_dir.h"
#include "system/paths.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using git::testing::write_file;

// Returns the keys in written order, so a comparison with a vector checks their sequence and also
// that no optional key is present.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class SidebarBuild : public ::testing::Test {
 protected:
  // The caches belong to the process and outlive a fixture, so rows read by an earlier test could
  // otherwise show up in the next. A fatal failure here skips the test body.
  void SetUp() override {
    trim_listing_caches({});
    clear_unread_cache_for_testing();
    clear_workflow_row_caches_for_testing();
    ASSERT_TRUE(hub::create_hub_folder(hub, repo.path()).has_value());
  }
  // The keys argument is raw JSON pasted in after a comma, so it must hold at least one member.
  // Doubled braces in the format string stand for single ones.
  void mission(int id, std::string_view keys) {
    write_file(hub / "missions" / fmt::format("{}.json", id),
               fmt::format(R"({{"id":{},"title":"M{}","goal":"g",{}}})", id, id, keys));
  }
  // The worktree is made below the program's worktrees root and not in the temporary directory.
  // The process id in its name keeps test runs at the same time from colliding.
  fs::path linked_worktree(std::string_view branch) {
    fs::path path = system::worktrees_root(system::data_dir()) / fmt::format("{}-{}", branch, ::getpid());
    repo.git({"worktree", "add", "-q", "-b", std::string(branch), path.string()});
    return path;
  }
  git::testing::Repo repo;
  // Must stay above hub and workflows: members are initialized in order of declaration, and both
  // paths are built from this one.
  testing::TempDir dir;
  fs::path hub = dir / "hub";
  fs::path workflows = dir / "workflows";
};

TEST_F(SidebarBuild, EmptyProjectHasEveryAlwaysWrittenPart) {
  Json json = sidebar_listing_to_json(build_sidebar_listing(hub, workflows, dir.path()));
  EXPECT_EQ(keys_of(json), (std::vector<std::string>{"missions", "openIssues", "review", "boardUpdated", "channels",
                                                     "docs", "workflows", "epoch"}));
  // The general channel is listed even though no channel file was written.
  EXPECT_EQ(json["channels"].size(), 1u);  // general
  EXPECT_EQ(json["openIssues"], 0);
}

TEST_F(SidebarBuild, OpenMissionsInReverseListOrderWithoutMergedOrCleaningOnes) {
  fs::path cleaning_dir = linked_worktree("m-3");
  // Taken once, because the stored time and the expected due time must start from the same value.
  // Formatting a double with {} keeps it exact, so the result can be compared for equality.
  double now = now_since_2001();
  mission(1, R"("status":"running")");
  mission(2, R"("status":"merged")");
  // The parent process is alive but is not this one, so the clean-up looks like the running work
  // of another process.
  mission(3, fmt::format(R"("status":"running","directory":"{}","branch":"m-3","cleanupPid":{},"cleanupAt":{})",
                         cleaning_dir.string(), ::getppid(), now - 100));
  mission(4, R"("status":"planning")");
  // A mission file that cannot be decoded is left out and does not stop the others from being
  // listed.
  write_file(hub / "missions" / "5.json", "{broken");

  ProjectSidebarListing listing = build_sidebar_listing(hub, workflows, std::nullopt);
  std::vector<std::uint64_t> ids;
  for (const auto& row : listing.missions) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 4}));
  ASSERT_EQ(listing.cleaning_worktrees.size(), 1u);
  EXPECT_TRUE(git::paths_match(listing.cleaning_worktrees[0], cleaning_dir));
  // The clean-up of another process is due to be judged stale 900 seconds after it began.
  ASSERT_TRUE(listing.next_change_at);
  EXPECT_EQ(*listing.next_change_at, window_millis(now - 100 + 900));
  EXPECT_TRUE(sidebar_listing_to_json(listing).contains("cleaningWorktrees"));
}

TEST_F(SidebarBuild, CleaningMissionWithoutItsWorktreeListsNothing) {
  fs::path other = linked_worktree("other");
  // The directory is a real worktree, but it is on the branch other while the mission names m-3.
  // Without a match it is not reported as being cleaned; the mission stays hidden all the same.
  mission(3, fmt::format(R"("status":"running","directory":"{}","branch":"m-3","cleanupPid":{},"cleanupAt":{})",
                         other.string(), ::getppid(), now_since_2001()));
  ProjectSidebarListing listing = build_sidebar_listing(hub, std::nullopt, std::nullopt);
  EXPECT_TRUE(listing.missions.empty());
  EXPECT_TRUE(listing.cleaning_worktrees.empty());
}

TEST_F(SidebarBuild, AllMergedMeansNoRowsAndNothingDue) {
  mission(1, R"("status":"merged","directory":"/nowhere")");
  mission(2, R"("status":"merged")");
  ProjectSidebarListing listing = build_sidebar_listing(hub, workflows, dir.path());
  EXPECT_TRUE(listing.missions.empty());
  EXPECT_TRUE(listing.cleaning_worktrees.empty());
  EXPECT_FALSE(listing.next_change_at);
}

TEST_F(SidebarBuild, GradingInProgressIsDueToTurnStale) {
  double now = now_since_2001();
  // The limit of 2100 seconds runs from touched if there is one, otherwise from since. Mission 1
  // is thus due at now + 2090, where its since would give now + 2050. Mission 2, at 3000 seconds,
  // is already stale and adds no due time.
  mission(1, fmt::format(R"("status":"running","grading":{{"pid":{},"since":{},"touched":{}}})", ::getpid(), now - 50,
                         now - 10));
  mission(2, fmt::format(R"("status":"running","grading":{{"pid":{},"since":{}}})", ::getpid(), now - 3000));
  ProjectSidebarListing listing = build_sidebar_listing(hub, std::nullopt, std::nullopt);
  ASSERT_TRUE(listing.next_change_at);
  EXPECT_EQ(*listing.next_change_at, window_millis(now - 10 + 2100));
}

TEST_F(SidebarBuild, BoardChannelsDocsAndWorkflowsAreFilledIn) {
  write_file(hub / "issues" / "1.json",
             R"({"id":1,"title":"I","body":"","status":"review","assignee":"","created":1,"updated":5,"comments":[]})");
  write_file(hub / "issues" / "2.json",
             R"({"id":2,"title":"I","body":"","status":"done","assignee":"","created":1,"updated":9,"comments":[]})");
  write_file(hub / "channels" / "general.jsonl", "{\"a\":\"bot\",\"t\":\"hi\",\"d\":1}\n");
  write_file(hub / "docs" / "Plan.md", "# plan");
  write_file(hub / "docs" / "notes.txt", "x");
  write_file(workflows / "1.json", R"({"id":1,"name":"Nightly","steps":[],"routine":{"kind":"none"},"created":3})");
  Json json = sidebar_listing_to_json(build_sidebar_listing(hub, workflows, std::nullopt));
  EXPECT_EQ(json["openIssues"], 1);
  EXPECT_EQ(json["review"], 1);
  // The done issue does not count as open, but its updated value of 9 is later than the 5 of the
  // one in review and decides the board time.
  EXPECT_EQ(json["boardUpdated"], window_millis(9.0));
  EXPECT_EQ(json["channels"][0]["unread"], 1);
  // Only the .md file becomes a document row, named without its extension.
  ASSERT_EQ(json["docs"].size(), 1u);
  EXPECT_EQ(json["docs"][0]["name"], "Plan");
  ASSERT_EQ(json["workflows"].size(), 1u);
  EXPECT_EQ(json["workflows"][0]["name"], "Nightly");
  EXPECT_FALSE(json.contains("missed"));
  EXPECT_FALSE(json.contains("boost"));
}

TEST(SidebarStages, SlowestThreeLongestFirstInStageOrderOnTies) {
  std::vector<StageTiming> timings = {{"missions", 5}, {"worktrees", 0}, {"issues", 5}, {"docs", 80}, {"other", 0}};
  // At most three stages are given, the longest first. missions and issues tie at 5 ms and keep
  // the order in which they were timed.
  EXPECT_EQ(slowest_stages(timings), "docs 80ms, missions 5ms, issues 5ms");
  EXPECT_EQ(slowest_stages({{"missions", 2}}), "missions 2ms");
}

TEST(GradingProgress, LiveAndRecentEntriesOnly) {
  double now = 10000;
  // The lambda returns a value, so it cannot use ASSERT. On a failed decode it reports the failure
  // and hands back a blank mission, which lets the test go on.
  auto record_with = [](std::string grading) {
    auto record = hub::decode_mission(
        fmt::format(R"({{"id":1,"title":"T","goal":"g","status":"running","grading":{}}})", grading));
    EXPECT_TRUE(record.has_value());
    return record ? *record : hub::Mission{};
  };
  // With now at 10000, a start at 9000 is recent and one at 7000 is too old. A touched time of
  // 9999 keeps even a start at 1 alive. A process id of zero or none at all counts as not running.
  EXPECT_TRUE(grading_progress(record_with(fmt::format(R"({{"pid":{},"since":9000}})", ::getpid())), now));
  EXPECT_FALSE(grading_progress(record_with(fmt::format(R"({{"pid":{},"since":7000}})", ::getpid())), now));
  EXPECT_TRUE(grading_progress(record_with(fmt::format(R"({{"pid":{},"since":1,"touched":9999}})", ::getpid())), now));
  EXPECT_FALSE(grading_progress(record_with(R"({"pid":0,"since":9000})"), now));
  EXPECT_FALSE(grading_progress(record_with(R"({"since":9000})"), now));
}

}  // namespace
}  // namespace bm::project
