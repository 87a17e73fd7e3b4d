/*
 * Saves JSON files into a temporary hub and checks the text on disk, the name of the temporary
 * file, the reported and logged errors, and that saved files leave the caches. Failures are
 * provoked with real obstacles in the file system, a folder or a file standing where the save
 * needs the opposite.
 */
#include "hub/save_json.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "hub/record_caches.h"
#include "record_test_support.h"
#include "support/temp_dir.h"

namespace bm::hub {
namespace {

// The members keep their order, b before a. The second save replaces the file, and the folder
// listing shows that no temporary file remains beside it.
TEST(SaveJsonFile, CreatesMissingFoldersAndWritesCompactText) {
  bm::testing::TempDir hub("hub-save");
  auto target = hub.path() / "alerts" / "deep" / "a1.json";
  ASSERT_TRUE(save_json_file(hub.path(), Json::parse(R"({"b": [1, 2.5, "x/y"], "a": {}})"), target));
  EXPECT_EQ(bm::testing::read_bytes(target), R"({"b":[1,2.5,"x/y"],"a":{}})");
  ASSERT_TRUE(save_json_file(hub.path(), Json::object(), target));
  EXPECT_EQ(bm::testing::read_bytes(target), "{}");
  EXPECT_EQ(bm::testing::folder_listing(target.parent_path()), "a1.json\n");
}

TEST(SaveJsonFile, TemporaryNamesCarryTheProcessAndAFreshCounter) {
  std::uint64_t n = next_save_counter();
  std::uint64_t m = next_save_counter();
  EXPECT_EQ(m, n + 1);
  EXPECT_EQ(save_temp_path("/h/alerts/a.json", 7),
            std::filesystem::path("/h/alerts/.a.json." + std::to_string(::getpid()) + ".7.tmp"));
  // A bare file name gives "." as the parent, not an empty path.
  EXPECT_EQ(save_temp_path("meta.json", 0).parent_path(), ".");
}

TEST(SaveJsonFile, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  bm::testing::TempDir hub("hub-save");
  auto target = hub.path() / "sessions" / "meta.json";
  // A folder with something in it stands at the target path, and a file cannot be renamed over
  // that.
  std::filesystem::create_directories(target / "inside");
  auto saved = save_json_file(hub.path(), Json::parse(R"({"k":1})"), target);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Could not save sessions/meta.json.");
  EXPECT_EQ(bm::testing::folder_listing(target.parent_path()), "meta.json\n");
  // The needle contains the name of the temporary hub, so lines logged for other hubs are not
  // counted.
  EXPECT_EQ(
      bm::testing::log_count("hub: could not save sessions/meta.json in " + hub.path().filename().string() + ": "), 1u);
}

TEST(SaveJsonFile, AParentThatIsAFileIsReported) {
  bm::testing::TempDir hub("hub-save");
  bm::testing::write_bytes(hub.path() / "alerts", "not a folder");
  auto saved = save_json_file(hub.path(), Json::object(), hub.path() / "alerts" / "a.json");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Could not save alerts/a.json.");
  EXPECT_EQ(bm::testing::read_bytes(hub.path() / "alerts"), "not a folder");
}

TEST(SaveJsonFile, ASuccessfulSaveDropsTheFileFromTheCaches) {
  bm::testing::TempDir hub("hub-save");
  auto target = hub.path() / "alerts" / "1.json";
  ASSERT_TRUE(save_json_file(hub.path(), Json::object(), target));
  // The stamp needs an existing file, hence the save before it. The lookups at the end use this
  // same stamp, so a miss means the entry was dropped and not merely outdated.
  auto stamp = *hub_file_stamp(target);
  file_cache_insert<int>(target, stamp, std::make_shared<const int>(1), 1);
  summary_cache_insert<int>(target, stamp, std::make_shared<const int>(1), 1);
  ASSERT_TRUE(save_json_file(hub.path(), Json::object(), target));
  EXPECT_EQ(file_cache_find<int>(target, stamp), nullptr);
  EXPECT_EQ(summary_cache_probe<int>(target, stamp), nullptr);
}

}  // namespace
}  // namespace bm::hub
