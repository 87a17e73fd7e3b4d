/*
 * Checks how uid_set_chunks turns a list of UIDs into compact set strings, where a:b is a run and
 * commas separate the pieces. Small lists pin the exact text, and a long one is split and parsed
 * back to show that nothing is lost.
 */
#include "system/uid_set.h"

#include <gtest/gtest.h>

namespace bm::system {
namespace {

TEST(UidSetChunksTest, RunsAreJoinedAfterSortingAndDroppingZerosAndDuplicates) {
  EXPECT_EQ(uid_set_chunks({7, 3, 4, 5, 0, 5}), std::vector<std::string>{"3:5,7"});
  EXPECT_EQ(uid_set_chunks({5, 3, 4, 4, 9, 0, 10}), std::vector<std::string>{"3:5,9:10"});
  EXPECT_EQ(uid_set_chunks({1}), std::vector<std::string>{"1"});
  // The run ends at the largest 32-bit value, where adding one would wrap to zero.
  EXPECT_EQ(uid_set_chunks({4294967295u, 4294967294u, 9}), std::vector<std::string>{"9,4294967294:4294967295"});
  EXPECT_TRUE(uid_set_chunks({}).empty());
  EXPECT_TRUE(uid_set_chunks({0, 0}).empty());
}

TEST(UidSetChunksTest, LongSetsAreSplitBelowTwoThousandBytesWithoutLosingAUid) {
  std::vector<std::uint32_t> uids;
  for (std::uint32_t i = 0; i < 1000; ++i) uids.push_back(1000000 + i * 3);  // seven digits, no runs
  auto sets = uid_set_chunks(uids);
  // Here n UIDs take 8n - 1 bytes, so 250 fill 1999 bytes and the 1000 need four sets.
  ASSERT_GT(sets.size(), 3u);
  std::vector<std::uint32_t> back;
  for (const std::string& set : sets) {
    EXPECT_LE(set.size(), 2000u);
    EXPECT_FALSE(set.starts_with(',') || set.ends_with(','));
    std::size_t pos = 0;
    while (pos < set.size()) {
      std::size_t end = set.find(',', pos);
      if (end == std::string::npos) end = set.size();
      back.push_back(static_cast<std::uint32_t>(std::stoul(set.substr(pos, end - pos))));
      pos = end + 1;
    }
  }
  EXPECT_EQ(back, uids);
  // A set is only cut when the next piece would not fit.
  for (std::size_t i = 0; i + 1 < sets.size(); ++i) EXPECT_GT(sets[i].size() + 1 + 7, 2000u);
}

}  // namespace
}  // namespace bm::system
