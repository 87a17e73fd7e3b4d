// The ship pull-request ledger in a real hub folder.
#include "mission/pr_ship/shipped_prs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/app_log.h"
#include "support/temp_dir.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;

// Read in binary so the comparison sees the exact bytes. A file that cannot be opened reads as an
// empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The address, base and work branch are fixed, so entries differ only in branch, tip and creation
// time. A created value of 0 asks the recorder to fill in the current time.
ShippedPr entry(std::string branch, std::string tip, std::int64_t created = 0) {
  return {std::move(branch), std::move(tip), "https://github.com/acme/widget/pull/7", "main", "feature-x", created};
}

TEST(ShippedPrs, RecordingAddsOrReplacesInPlaceAndWritesTheFileForm) {
  bm::testing::TempDir root;
  fs::path hub = root.path() / "hub" / "shop-1";
  bm::testing::LogSince log;
  // The hub folder does not exist yet, so the first record has to create it along with its parent.
  auto first = record_shipped_pr(hub, entry("ship/feature-x/abc1234", "abc1234def", 100));
  ASSERT_TRUE(first) << first.error();
  // Pins the exact file form: two-space indent, this key order and no newline at the end.
  EXPECT_EQ(read_all(hub / "shipped-prs.json"),
            "[\n  {\n    \"branch\": \"ship/feature-x/abc1234\",\n    \"tipSha\": \"abc1234def\",\n    \"prUrl\": "
            "\"https://github.com/acme/widget/pull/7\",\n    \"baseBranch\": \"main\",\n    \"workBranch\": "
            "\"feature-x\",\n    \"created\": 100\n  }\n]");
  EXPECT_TRUE(log.has("pr-ship: recorded shipped PR for 'ship/feature-x/abc1234' (tip abc1234) -> "
                      "https://github.com/acme/widget/pull/7 in " + hub.string()));

  // A tip shorter than 7 characters is logged whole, while the 10-character one above is cut to
  // "abc1234".
  ASSERT_TRUE(record_shipped_pr(hub, entry("ship/feature-x/0ff1ce0", "0ff", 200)));
  EXPECT_TRUE(log.has("(tip 0ff) ->"));
  // Same branch as the first entry, with a new tip and no time given. The list stays at two
  // entries and keeps its order.
  auto again = record_shipped_pr(hub, entry("ship/feature-x/abc1234", "abc1234999"));
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 2u);
  EXPECT_EQ((*again)[0].tip_sha, "abc1234999") << "replaced where it stands";
  EXPECT_GT((*again)[0].created, 1700000000) << "0 means now";
  EXPECT_EQ((*again)[1].created, 200);
  // The returned list must equal what a fresh read of the file gives.
  EXPECT_EQ(read_shipped_prs(hub), *again);
  for (const auto& name : fs::directory_iterator(hub))
    EXPECT_FALSE(name.path().filename().string().starts_with(".shipped-prs.json.tmp.")) << name.path();
}

TEST(ShippedPrs, RemovingDropsEveryEntryOfTheBranchAndOtherwiseTouchesNothing) {
  bm::testing::TempDir root;
  fs::path hub = root.path();
  // Two entries share one branch, which recording would not produce since it replaces an existing
  // entry. Removal still has to drop both.
  std::vector<ShippedPr> hand_edited = {entry("ship/a/1111111", "1", 1), entry("ship/b/2222222", "2", 2),
                                        entry("ship/a/1111111", "3", 3)};
  ASSERT_TRUE(write_shipped_prs(hub, hand_edited));
  // Removing an unknown branch must not rewrite the file. An unchanged write time together with an
  // empty log shows that nothing was done.
  const auto stamp = fs::last_write_time(hub / "shipped-prs.json");
  bm::testing::LogSince log;
  auto same = remove_shipped_pr(hub, "ship/c/3333333");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, hand_edited);
  EXPECT_EQ(fs::last_write_time(hub / "shipped-prs.json"), stamp);
  EXPECT_EQ(log.text(), "");

  auto left = remove_shipped_pr(hub, "ship/a/1111111");
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, (std::vector<ShippedPr>{hand_edited[1]}));
  EXPECT_TRUE(log.has("pr-ship: removed merged ship PR record 'ship/a/1111111' in " + hub.string()));
  ASSERT_TRUE(remove_shipped_pr(hub, "ship/b/2222222"));
  // Removing the last entry leaves an empty list in the file instead of deleting the file.
  EXPECT_EQ(read_all(hub / "shipped-prs.json"), "[]");
}

TEST(ShippedPrs, AnUnwritableFolderFailsAndKeepsTheOldLedger) {
  bm::testing::TempDir root;
  ASSERT_TRUE(write_shipped_prs(root.path(), {entry("ship/a/1111111", "1", 1)}));
  const std::string before = read_all(root.path() / "shipped-prs.json");
  // An ordinary file stands where a parent folder is needed, so the hub folder beneath it cannot
  // be created.
  std::ofstream(root.path() / "file") << "x";
  EXPECT_FALSE(record_shipped_pr(root.path() / "file" / "hub", entry("ship/a/1111111", "2")));
  // A ledger file that is a folder: the rename fails and no temporary file is left.
  fs::path odd = root.path() / "odd";
  // The inner folder keeps the blocking folder from being empty. The new file cannot be renamed
  // over it.
  fs::create_directories(odd / "shipped-prs.json" / "inside");
  EXPECT_FALSE(write_shipped_prs(odd, {entry("ship/a/1111111", "1", 1)}));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(odd)) ++files;
  // The one entry is the blocking folder itself, so any leftover temporary file would raise the
  // count.
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(read_all(root.path() / "shipped-prs.json"), before);
}

}  // namespace
}  // namespace bm::mission
