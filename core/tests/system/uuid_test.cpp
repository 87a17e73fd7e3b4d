#include "system/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace bm::system {
namespace {

TEST(Uuid, RandomVersionFourInItsTextForm) {
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_uuid_v4();
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[at], '-') << id;
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    variants.insert(id[19]);
    std::string hex = id;
    std::erase(hex, '-');
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  // The two variant bits are set and the two below them random: all four values turn up.
  EXPECT_EQ(variants.size(), 4u);
}

}  // namespace
}  // namespace bm::system
