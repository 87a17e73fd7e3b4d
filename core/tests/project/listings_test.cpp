/*
 * Checks when the sidebar's mission and issue listings are reused, rebuilt or dropped. Two layers
 * are told apart: comparing listing pointers shows whether a whole listing came from the cache,
 * and the hub's read counter shows how many files were parsed. A reading carries the change token
 * taken before it began, so one overtaken by a change can be recognised.
 */
#include "project/listings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "git/git_fixture.h"
#include "hub/hub_reads.h"
#include "project/shared_reads.h"
#include "support/temp_dir.h"

namespace bm::project {
namespace {
namespace fs = std::filesystem;
using git::testing::write_file;

void write_mission(const fs::path& hub, int id, std::string_view status = "running") {
  write_file(
      hub / "missions" / fmt::format("{}.json", id),
      fmt::format(R"({{"id":{},"title":"M{}","goal":"g","status":"{}","directory":"/w/{}","baseBranch":"main"}})", id,
                  id, status, id));
}

void write_issue(const fs::path& hub, int id) {
  write_file(hub / "issues" / fmt::format("{}.json", id),
             fmt::format(R"({{"id":{},"title":"I{}","body":"","status":"todo","assignee":"","created":1,"updated":2,)"
                         R"("comments":[]}})",
                         id, id));
}

std::vector<std::int64_t> ids_of(const MissionListing& listing) {
  std::vector<std::int64_t> ids;
  for (const auto& summary : *listing) ids.push_back(summary->id);
  return ids;
}

class SidebarMissions : public ::testing::Test {
 protected:
  // The caches outlive a single test, and the count of 64 below holds only if they start out
  // empty. The ids are written out of order so that the expected 3, 2, 1 proves sorting.
  void SetUp() override {
    trim_listing_caches({});
    for (int id : {1, 3, 2}) write_mission(hub, id);
  }
  testing::TempDir dir;
  fs::path hub = dir / "hub";
};

TEST_F(SidebarMissions, UnchangedHubIsAnsweredFromTheCache) {
  MissionListing first = sidebar_missions(hub);
  EXPECT_EQ(ids_of(first), (std::vector<std::int64_t>{3, 2, 1}));
  EXPECT_EQ(first->front()->base_branch(), "main");
  auto reads = hub::hub_reads_of(hub);
  MissionListing second = sidebar_missions(hub);
  EXPECT_EQ(second, first);  // the very listing, not a copy
  EXPECT_EQ(hub::hub_reads_of(hub), reads);
}

TEST_F(SidebarMissions, AddedFileIsTheOnlyOneParsed) {
  MissionListing first = sidebar_missions(hub);
  auto reads = hub::hub_reads_of(hub);
  write_mission(hub, 4);
  MissionListing second = sidebar_missions(hub);
  EXPECT_EQ(ids_of(second), (std::vector<std::int64_t>{4, 3, 2, 1}));
  // Missions 1 to 3 have unchanged files and are taken over without parsing, so the counter rises
  // by one, for 4.json.
  EXPECT_EQ(hub::hub_reads_of(hub), reads + 1);
  EXPECT_EQ(ids_of(first), (std::vector<std::int64_t>{3, 2, 1}));  // a held listing never changes
}

TEST_F(SidebarMissions, InvalidatedProjectIsReadAgainWithoutParsingUnchangedFiles) {
  MissionListing first = sidebar_missions(hub);
  auto reads = hub::hub_reads_of(hub);
  // Moving the token discards the listing although no file changed. The next call therefore builds
  // a new object with the same ids, while the counter stands still because the parsed files are
  // still valid.
  bump_change_token(hub, {});
  MissionListing second = sidebar_missions(hub);
  EXPECT_NE(second, first);
  EXPECT_EQ(ids_of(second), ids_of(first));
  EXPECT_EQ(hub::hub_reads_of(hub), reads);
  EXPECT_EQ(sidebar_missions(hub), second);
}

TEST_F(SidebarMissions, ReadingOverlappedByAChangeIsServedOnceAndNotKept) {
  MissionListing kept = sidebar_missions(hub);
  // A reading that began before the project's generation moved.
  std::uint64_t before = change_token(sidebar_path_key(hub));
  bump_change_token(hub, {});
  // The token passed in is already out of date, so the caller gets this result but it is not
  // stored. The next call has to build another listing, and that one is kept.
  MissionListing single_use = read_sidebar_missions(hub, before);
  EXPECT_EQ(ids_of(single_use), ids_of(kept));
  MissionListing next = sidebar_missions(hub);
  EXPECT_NE(next, single_use);
  EXPECT_NE(next, kept);
  EXPECT_EQ(sidebar_missions(hub), next);
}

TEST_F(SidebarMissions, HubWithoutMissionsGivesAnEmptyListing) {
  testing::TempDir empty;
  EXPECT_TRUE(sidebar_missions(empty.path())->empty());
  EXPECT_TRUE(sidebar_missions(empty.path())->empty());
  fs::remove_all(hub / "missions");
  EXPECT_TRUE(sidebar_missions(hub)->empty());
}

TEST_F(SidebarMissions, SixtyFifthHubEmptiesTheCache) {
  // The folders stay alive until the end of the test, so the 64 paths are distinct hubs.
  std::vector<std::unique_ptr<testing::TempDir>> hubs;
  for (int n = 0; n < 64; ++n) {
    hubs.push_back(std::make_unique<testing::TempDir>());
    write_mission(hubs.back()->path(), 1);
    sidebar_missions(hubs.back()->path());
  }
  EXPECT_EQ(mission_listing_cache_size(), 64u);
  // The cache holds 64 hubs. One more clears it completely instead of evicting a single entry, and
  // only the newcomer is left, hence the size of 1.
  sidebar_missions(hub);
  EXPECT_EQ(mission_listing_cache_size(), 1u);
}

TEST(SidebarIssues, FreshReadingIsKeptUntilTheFolderChanges) {
  trim_listing_caches({});
  testing::TempDir dir;
  for (int id : {5, 2}) write_issue(dir.path(), id);
  // This call only looks up and gives an empty result if nothing valid is stored; the reading
  // itself is a separate step.
  EXPECT_FALSE(cached_sidebar_issues(dir.path()));
  std::uint64_t generation = change_token(sidebar_path_key(dir.path()));
  IssueListing listing = read_sidebar_issues(dir.path(), generation);
  ASSERT_EQ(listing->size(), 2u);
  // Issues come in ascending order of id, the reverse of missions.
  EXPECT_EQ((*listing)[0]->id, 2);
  EXPECT_EQ((*listing)[1]->title, "I5");
  EXPECT_EQ(cached_sidebar_issues(dir.path()), listing);
  write_issue(dir.path(), 9);
  // The new file alone makes the stored listing invalid, without a moved token. The same
  // generation can thus be used again below, and only 9.json is parsed.
  EXPECT_FALSE(cached_sidebar_issues(dir.path()));
  auto reads = hub::hub_reads_of(dir.path());
  EXPECT_EQ(read_sidebar_issues(dir.path(), generation)->size(), 3u);
  EXPECT_EQ(hub::hub_reads_of(dir.path()), reads + 1);
}

}  // namespace
}  // namespace bm::project
