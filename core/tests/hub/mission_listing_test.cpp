/*
 * Checks how a hub's mission files are listed: which file names count, in what order the records
 * come, and when a file is read again instead of being answered from the summary cache. Reads are
 * observed through the log, by counting matching lines before and after a listing. The scan test
 * hands the same map to several scans and changes the folder between them, so each scan has to
 * correct what the previous one left.
 */
#include "hub/mission_listing.h"

#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

#include <fmt/format.h>

#include <mutex>
#include <set>
#include <thread>

#include "hub/listing_threads.h"
#include "hub/record_caches.h"
#include "record_test_support.h"
#include "support/temp_dir.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;
using bm::testing::write_bytes;

// The text in more follows the status directly, so it must start with a comma.
std::string mission_json(std::int64_t id, std::string_view status, std::string_view more = "") {
  return fmt::format(R"({{"id":{},"title":"T{}","goal":"G","status":"{}"{}}})", id, id, status, more);
}

class MissionListingTest : public ::testing::Test {
 protected:
  bm::testing::TempDir data{"mission-listing"};
  fs::path hub = data.path() / "hub" / "shop-0a1b2c3d";
  void SetUp() override { reset_hub_caches_for_testing(); }
  void TearDown() override {
    reset_hub_caches_for_testing();
    set_listing_processors_for_testing(std::nullopt);
  }
  // File name and record id are given separately, so a test can make them differ.
  void mission(std::string_view file, std::int64_t id, std::string_view status = "running",
               std::string_view more = "") {
    write_bytes(hub / "missions" / std::string(file), mission_json(id, status, more));
  }
  std::vector<std::int64_t> ids() {
    std::vector<std::int64_t> out;
    for (const auto& m : read_missions(hub)) out.push_back(m->id);
    return out;
  }
};

TEST_F(MissionListingTest, NumberedFilesOnlyHighestRecordIdFirst) {
  mission("12.json", 12);
  mission("9.json", 9);
  mission("-3.json", -3);
  // Its id of 50 would put it first if the name were accepted, so the expected list shows that it
  // was skipped.
  mission("notes.json", 50);
  mission("4.json", 40);  // ordered by the record's own id
  write_bytes(hub / "missions" / "13.json", "");
  std::size_t broken = bm::testing::log_count("could not read missions/14.json");
  // JSON cut off in the middle is logged once and left out, and the other missions are still
  // listed.
  write_bytes(hub / "missions" / "14.json", "{\"id\":");
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{40, 12, 9, -3}));
  EXPECT_EQ(bm::testing::log_count("could not read missions/14.json"), broken + 1);
  // A hub folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(read_missions(data.path() / "hub" / "none").empty());
}

TEST_F(MissionListingTest, TheSummaryReadLineCountsOnlyFilesReallyRead) {
  for (int i = 1; i <= 40; ++i) mission(std::to_string(i) + ".json", i);
  std::size_t lines = bm::testing::log_count("summary cache: read 40 of 40 mission file(s) in shop-0a1b2c3d, 40 summaries kept, ");
  EXPECT_EQ(read_missions(hub).size(), 40u);
  EXPECT_EQ(bm::testing::log_count("summary cache: read 40 of 40 mission file(s) in shop-0a1b2c3d, 40 summaries kept, "),
            lines + 1);
  // Counts every read line for this hub, whatever its numbers: the second listing must add none,
  // since all forty summaries are cached.
  std::size_t all = bm::testing::log_count("mission file(s) in shop-0a1b2c3d");
  EXPECT_EQ(read_missions(hub).size(), 40u);
  EXPECT_EQ(bm::testing::log_count("mission file(s) in shop-0a1b2c3d"), all);
  // Rewriting one file causes that file alone to be read again, which the log reports as 1 of 40.
  mission("7.json", 7, "merged");
  read_missions(hub);
  EXPECT_EQ(bm::testing::log_count("summary cache: read 1 of 40 mission file(s) in shop-0a1b2c3d"), 1u);
}

TEST_F(MissionListingTest, LargeHubsAreReadWholeOnTwoThreads) {
  set_listing_processors_for_testing(2);
  for (int i = 1; i <= 300; ++i) mission(std::to_string(i) + ".json", i);
  auto got = ids();
  ASSERT_EQ(got.size(), 300u);
  // Walking backwards must give ascending ids, so the list itself runs from the highest to the
  // lowest.
  EXPECT_TRUE(std::is_sorted(got.rbegin(), got.rend()));
  EXPECT_EQ(read_mission_records(hub).size(), 300u);
}

TEST_F(MissionListingTest, TheCallersMapIsReplacedByWhatIsThere) {
  mission("1.json", 1);
  mission("2.json", 2);
  MissionMap map;
  // An entry for a file that was never written; the scan must remove it and not merely add to the
  // map.
  map[99] = {hub / "missions" / "99.json", std::nullopt, nullptr};
  auto listing = sidebar_mission_scan(hub, map);
  EXPECT_EQ(listing.files, 2u);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(2).path, hub / "missions" / "2.json");
  // Mission 2 has the highest id and so stands first in the listing, and the map's entry has to
  // match that summary.
  EXPECT_EQ(map.at(2).summary, listing.missions.front());
  fs::remove(hub / "missions" / "2.json");
  // The empty file still counts among the files, so with 1.json there are two, but it gives no
  // summary and gets no place in the map.
  write_bytes(hub / "missions" / "3.json", "");
  listing = sidebar_mission_scan(hub, map);
  EXPECT_EQ(listing.files, 2u);
  EXPECT_EQ(map.size(), 1u);
  fs::remove_all(hub / "missions");
  listing = sidebar_mission_scan(hub, map);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(listing.files, 0u);
}

TEST_F(MissionListingTest, FullRecordsKeepTheirExtraKeys) {
  // The workflowRun key is not lost in the full record but kept in extra, where the last check
  // finds it.
  mission("5.json", 5, "waiting", R"(,"workflowRun":"7-3")");
  mission("6.json", 6);
  auto all = read_mission_records(hub);
  ASSERT_EQ(all.size(), 2u);
  // Full records follow the same order as the summaries, highest id first.
  EXPECT_EQ(all[0].id, 6);
  EXPECT_EQ(all[1].extra.find("workflowRun")->get<std::string>(), "7-3");
}

}  // namespace
}  // namespace bm::hub
