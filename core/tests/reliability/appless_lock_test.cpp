#include "reliability/appless_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace bm::reliability {
namespace {

namespace fs = std::filesystem;

TEST(ApplessLock, OneHolderAtATimeAndTheFileOutlivesIt) {
  bm::testing::TempDir hub;
  EXPECT_EQ(appless_lock_path(hub.path(), 42), hub.path() / ".appless-42.lock");
  EXPECT_EQ(appless_lock_path(hub.path(), -3), hub.path() / ".appless--3.lock");
  // Nobody ran the mission yet: no file, nobody holds it, and asking makes no file.
  EXPECT_FALSE(appless_run_held(hub.path(), 42));
  EXPECT_FALSE(fs::exists(appless_lock_path(hub.path(), 42)));

  auto first = take_appless_lock(hub.path(), 42);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(fs::is_regular_file(appless_lock_path(hub.path(), 42)));
  // Locks belong to open files, so a second open in this process is refused too.
  EXPECT_FALSE(take_appless_lock(hub.path(), 42).has_value());
  EXPECT_TRUE(appless_run_held(hub.path(), 42));
  // Another mission's lock is its own.
  EXPECT_TRUE(take_appless_lock(hub.path(), 43).has_value());

  first.reset();
  EXPECT_TRUE(fs::exists(appless_lock_path(hub.path(), 42)));
  EXPECT_FALSE(appless_run_held(hub.path(), 42));
  // The probe let go of what it took.
  EXPECT_TRUE(take_appless_lock(hub.path(), 42).has_value());
}

TEST(ApplessLock, AFolderInPlaceOfTheFileOrNoHubFolderHoldsNothing) {
  bm::testing::TempDir hub;
  fs::create_directory(appless_lock_path(hub.path(), 5));
  EXPECT_FALSE(appless_run_held(hub.path(), 5));
  EXPECT_FALSE(take_appless_lock(hub.path(), 5).has_value());
  EXPECT_FALSE(take_appless_lock(hub.path() / "gone", 5).has_value());
  EXPECT_FALSE(appless_run_held(hub.path() / "gone", 5));
}

}  // namespace
}  // namespace bm::reliability
