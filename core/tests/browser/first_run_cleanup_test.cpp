/*
 * Runs the first-run clean-up on temporary data and home folders and checks what it removes, what
 * it leaves and which sizes it reports. Each test plants files of known length, calls the
 * clean-up, then compares the summary with the disk and, in some tests, with the log. A marker
 * file in the data folder carries state from one call to the next, so a second call in the same
 * test takes a shorter path.
 */
#include "browser/first_run_cleanup.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/env.h"
#include "support/temp_dir.h"
#include "system/log.h"

namespace bm::browser {
namespace {

// A file that can't be opened gives an empty string, which lets the fixture measure a log that
// doesn't exist yet.
std::string read(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of its statement, so the full length is on disk before
// the clean-up measures it.
void write(const std::filesystem::path& file, std::size_t bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << std::string(bytes, 'x');
}

class FirstRunCleanup : public ::testing::Test {
 protected:
  testing::TempDir data, home;
  testing::ScopedEnv xdg{"XDG_CACHE_HOME", nullptr};
  // Remembers the log's length before the test starts, so log() returns only what was written
  // since then.
  std::size_t log_start = read(system::log_dir() / "brindlemor.log").size();
  std::string log() { return read(system::log_dir() / "brindlemor.log").substr(log_start); }
};

TEST_F(FirstRunCleanup, NothingLeftBehindStillMarksTheFolderDone) {
  auto summary = first_run_cleanup(data.path(), home.path());
  EXPECT_TRUE(summary.removed.empty());
  EXPECT_FALSE(summary.already_done);
  EXPECT_EQ(read(data / "old-browser-cleanup-done"), "1\n");
  EXPECT_NE(log().find("first-run cleanup complete: removed 0 item(s), 0 bytes total"), std::string::npos) << log();
}

TEST_F(FirstRunCleanup, TheOldBrowsersFilesAndFoldersGoOnceWithTheirSizes) {
  write(data / "passkeys.sealed", 10);
  write(data / "browser-profiles.json", 5);
  write(data / "browser-data" / "a" / "b.bin", 100);
  write(data / "browser-data" / "c.bin", 20);
  write(data / "settings.json", 3);
  write(home / ".cache" / "brindlemor" / "chrome-for-testing" / "chrome", 7);
  auto summary = first_run_cleanup(data.path(), home.path());
  // 10 + 5 + 100 + 20 + 7 = 142; the 3 bytes of settings.json don't count because that file stays.
  EXPECT_EQ(summary.total_bytes, 142u);
  ASSERT_EQ(summary.removed.size(), 4u);
  EXPECT_EQ(summary.removed[0].first, home / ".cache" / "brindlemor" / "chrome-for-testing");
  EXPECT_EQ(summary.removed[3], std::make_pair(data / "browser-data", std::uint64_t{120}));
  EXPECT_TRUE(std::filesystem::exists(data / "settings.json"));
  EXPECT_FALSE(std::filesystem::exists(data / "browser-profiles.json"));
  EXPECT_NE(log().find(fmt::format("first-run cleanup removed {} (120 bytes)", (data / "browser-data").string())),
            std::string::npos);
  EXPECT_NE(log().find("first-run cleanup complete: removed 4 item(s), 142 bytes total"), std::string::npos);

  // Once marked, only cached Chrome builds are removed.
  write(data / "passkeys.key", 4);
  write(home / ".cache" / "brindlemor" / "chrome-headless-shell" / "shell", 9);
  auto again = first_run_cleanup(data.path(), home.path());
  EXPECT_TRUE(again.already_done);
  ASSERT_EQ(again.removed.size(), 1u);
  EXPECT_EQ(again.removed[0].second, 9u);
  EXPECT_TRUE(std::filesystem::exists(data / "passkeys.key"));
}

TEST_F(FirstRunCleanup, ALinkIsRemovedAsALinkAndItsTargetStays) {
  write(home / "elsewhere" / "big.bin", 1000);
  std::filesystem::create_directory_symlink(home / "elsewhere", data / "browser-data");
  auto summary = first_run_cleanup(data.path(), home.path());
  ASSERT_EQ(summary.removed.size(), 1u);
  // The size reported is the link's own, which is the length of the path it holds, not the 1000
  // bytes behind it.
  EXPECT_EQ(summary.removed[0].second, (home / "elsewhere").string().size());
  EXPECT_TRUE(std::filesystem::exists(home / "elsewhere" / "big.bin"));
  // symlink_status looks at the link itself, where a plain exists() would follow it.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(data / "browser-data")));
}

TEST_F(FirstRunCleanup, TheSameCacheFolderNamedTwiceIsCleanedOnce) {
  auto cache = (home / ".cache").string();
  testing::ScopedEnv same("XDG_CACHE_HOME", cache.c_str());
  write(home / ".cache" / "brindlemor" / "chrome-for-testing" / "chrome", 7);
  EXPECT_EQ(cleanup_cached_chrome_builds(home.path()).removed.size(), 1u);
  testing::TempDir other;
  // Hides the value set above, so the two cache roots now differ and both are cleaned, the one
  // under home first.
  testing::ScopedEnv elsewhere("XDG_CACHE_HOME", other.path().c_str());
  write(home / ".cache" / "brindlemor" / "chrome-for-testing" / "chrome", 7);
  write(other / "brindlemor" / "chrome-headless-shell" / "s", 2);
  auto summary = cleanup_cached_chrome_builds(home.path());
  ASSERT_EQ(summary.removed.size(), 2u);
  EXPECT_EQ(summary.removed[1].first, other / "brindlemor" / "chrome-headless-shell");
}

}  // namespace
}  // namespace bm::browser
