/*
 * Checks the memory boost, which is kept as one short line in the hub's "boost" file: a number
 * when on, "off" when off, and "off" with a number when paused. Reading takes the open mission
 * count from the caller, while writing and pausing count the missions folder themselves and return
 * the new state. Tests compare the file's text, the returned Boost and the log.
 */
#include "project/project_boost.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "support/files.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::project {
namespace {

namespace fs = std::filesystem;

class BoostTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(hub / "missions"); }
  void mission(int id, std::string_view status) {
    bm::testing::write_file(hub / "missions" / fmt::format("{}.json", id),
                            fmt::format(R"({{"id":{},"title":"M","goal":"g","status":"{}","baseBranch":"main"}})", id,
                                        status));
  }
  std::string boost_file() { return bm::testing::read_text(hub / "boost"); }
  // Reads the whole log file, so tests search it for a sentence or compare its length before and
  // after a call.
  std::string log() { return bm::testing::read_text(system::log_dir() / "brindlemor.log"); }

  bm::testing::TempDir root{"bm-boost"};
  // The last part of the path is the name that the log lines use for this hub.
  fs::path hub = root.path() / "hub" / "shop-1a2b";
};

TEST_F(BoostTest, TheFileReadsByItsFirstWordsAndAMissingFileIsOnWithFour) {
  // The three figures are the target, the target kept while paused, and the open count, which
  // comes back as given. A missing file means 4, but the empty file below means 0.
  EXPECT_EQ(read_memory_boost(hub, 3), (Boost{4, 0, 3}));
  struct Case {
    const char* text;
    // Text that is no plain number gives 1, not 0, and so does one too large for 64 bits. After
    // "off", a number is the kept target and other words are ignored.
    std::uint64_t target, paused;
  } cases[] = {
      {"", 0, 0},          {"  \n\t", 0, 0},   {"6\n", 6, 0},         {"+5", 5, 0},  {"0", 0, 0},
      {"abc", 1, 0},       {"+", 1, 0},        {"-", 1, 0},           {"-3", 1, 0},  {"99999999999999999999", 1, 0},
      {"off", 0, 0},       {"off 3\n", 0, 3},  {"off later", 0, 0},   {"7 extra words", 7, 0},
  };
  for (const auto& c : cases) {
    bm::testing::write_file(hub / "boost", c.text);
    EXPECT_EQ(read_memory_boost(hub, 2), (Boost{c.target, c.paused, 2})) << "'" << c.text << "'";
  }
}

TEST_F(BoostTest, WritingOnOrOffUsesThreeFormsAndCountsOpenMissionsAfresh) {
  mission(1, "running");
  mission(2, "merged");
  mission(3, "waiting");
  mission(4, "planning");
  // Three of the five missions count as open, the running and the planning one among them.
  mission(5, "reviewing by hand");
  struct Case {
    bool enabled;
    std::optional<std::uint64_t> target;
    const char* written;
    // A target of 0 is raised to 1 while the boost is on, no target means 4, and switching off
    // ignores the 7.
    std::uint64_t answered;
  } cases[] = {{true, 0, "1\n", 1}, {true, std::nullopt, "4\n", 4}, {true, 9, "9\n", 9}, {false, 7, "off\n", 0}};
  for (const auto& c : cases) {
    auto boost = write_memory_boost(hub, c.enabled, c.target);
    ASSERT_TRUE(boost) << boost.error();
    EXPECT_EQ(boost_file(), c.written);
    EXPECT_EQ(*boost, (Boost{c.answered, 0, 3}));
  }
  EXPECT_NE(log().find("boost of shop-1a2b is now on, keeping 9 mission(s) open"), std::string::npos);
  EXPECT_NE(log().find("boost of shop-1a2b is now off"), std::string::npos);
  // A temporary file left behind would be found here by its prefix.
  for (const auto& entry : fs::directory_iterator(hub))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".boost.")) << entry.path();
}

TEST_F(BoostTest, AMissingHubFolderIsMadeAndAFailedWriteKeepsTheOldFile) {
  fs::path fresh = root.path() / "hub" / "new-9f9f";
  auto made = write_memory_boost(fresh, true, 2);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(bm::testing::read_text(fresh / "boost"), "2\n");

  // A folder where the temporary file goes makes the write fail.
  bm::testing::write_file(hub / "boost", "3\n");
  // The folder inside keeps this one from being empty, so a simple remove cannot clear it away.
  fs::create_directories(hub / fmt::format(".boost.{}.tmp", ::getpid()) / "x");
  auto failed = write_memory_boost(hub, false, std::nullopt);
  EXPECT_FALSE(failed);
  EXPECT_EQ(boost_file(), "3\n");
  // Pausing writes through the same temporary name, so it fails too and leaves the target of 3 in
  // place.
  auto paused = pause_memory_boost(hub, true);
  EXPECT_FALSE(paused);
  EXPECT_EQ(boost_file(), "3\n");
}

TEST_F(BoostTest, PausingKeepsTheTargetAndResumingBringsItBackOnlyOnce) {
  mission(1, "running");
  auto paused = pause_memory_boost(hub, true);  // no file: on with 4
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_EQ(boost_file(), "off 4\n");
  EXPECT_EQ(*paused, (Boost{0, 4, 1}));
  EXPECT_NE(log().find("boost of shop-1a2b paused (kept 4 mission(s))"), std::string::npos);

  // Time and length are taken before the second pause, and the wait makes sure a rewrite would
  // show a later time.
  auto stamp = fs::last_write_time(hub / "boost");
  std::size_t lines = log().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto again = pause_memory_boost(hub, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (Boost{0, 4, 1}));
  EXPECT_EQ(fs::last_write_time(hub / "boost"), stamp);
  EXPECT_EQ(log().size(), lines) << "a second pause logs nothing";

  // The kept 4 moves back to the target and the kept figure returns to 0; resuming once more
  // changes nothing.
  auto resumed = pause_memory_boost(hub, false);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(boost_file(), "4\n");
  EXPECT_EQ(*resumed, (Boost{4, 0, 1}));
  auto still = pause_memory_boost(hub, false);
  ASSERT_TRUE(still);
  EXPECT_EQ(boost_file(), "4\n");

  // Without a kept number there is no target to bring back, so resuming must not fall back to the
  // default 4.
  bm::testing::write_file(hub / "boost", "off\n");
  auto off = pause_memory_boost(hub, false);
  ASSERT_TRUE(off);
  EXPECT_EQ(boost_file(), "off\n") << "an off boost with nothing kept stays off";
}

TEST_F(BoostTest, TheCachedCountFollowsTheMissionsFolder) {
  mission(1, "running");
  EXPECT_EQ(cached_open_mission_count(hub), 1u);
  // A new file changes the folder's time, so the count is made again.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  mission(2, "planning");
  EXPECT_EQ(cached_open_mission_count(hub), 2u);
  EXPECT_EQ(count_open_missions(hub), 2u);
  // A hub that does not exist counts 0 and raises no error.
  EXPECT_EQ(cached_open_mission_count(root.path() / "hub" / "none"), 0u);
}

}  // namespace
}  // namespace bm::project
