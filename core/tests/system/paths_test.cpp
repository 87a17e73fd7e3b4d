#include "system/paths.h"

#include <gtest/gtest.h>

#include "support/env.h"

namespace bm::system {
namespace {

TEST(DataDir, FollowsBrindlemorHomeThenHome) {
  struct {
    const char* home;
    const char* custom;
    const char* want;
  } cases[] = {
      {"/h", nullptr, "/h/.brindlemor"},
      {"/h", "", "/h/.brindlemor"},
      {"/h", "/data", "/data"},
      {"/h", "rel/x", "rel/x"},
      {"", nullptr, "./.brindlemor"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv home("HOME", c.home);
    testing::ScopedEnv profile("USERPROFILE", nullptr);
    testing::ScopedEnv custom("BRINDLEMOR_HOME", c.custom);
    EXPECT_EQ(data_dir(), std::filesystem::path(c.want)) << "HOME=" << c.home;
  }
}

}  // namespace
}  // namespace bm::system
