/*
 * Checks what an update leaves on disk: the record of failed installs and the mark set before a
 * restart. A failure is worked out from the stored record, so consecutive calls on one data folder
 * build on each other, and a different version starts a new record.
 */
#include "reliability/update_install.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>

#include "reliability/crash_guard.h"
#include "support/app_log.h"
#include "support/temp_dir.h"
#include "system/posix.h"

namespace bm::reliability {
namespace {

namespace fs = std::filesystem;

// The waits are 10 minutes, 1 hour, 6 hours and then 24 hours for every further failure of that
// version.
TEST(UpdateInstallState, EachFailedInstallOfOneVersionWaitsLongerAndANewVersionStartsOver) {
  testing::TempDir data;
  testing::LogSince log;
  const struct {
    const char* version;
    std::uint32_t failures;
    std::uint64_t wait;
  } steps[] = {{"abc", 1, 600},   {"abc", 2, 3600},  {"abc", 3, 21600},
               {"abc", 4, 86400}, {"abc", 5, 86400}, {"def", 1, 600}};
  std::uint64_t now = 1'000'000;
  for (const auto& step : steps) {
    auto state = record_install_failure(data.path(), step.version, "dpkg failed", now);
    EXPECT_EQ(state.failures, step.failures) << step.version;
    EXPECT_EQ(state.retry_at, now + step.wait) << step.failures;
    EXPECT_EQ(read_update_install_state(data.path()), state);
    EXPECT_TRUE(log.has(fmt::format("update: install of {} failed {} time(s); next automatic attempt in {} min",
                                    step.version, step.failures, step.wait / 60)));
    // The clock moves only 10 seconds, so failures count even before the retry time has come. The
    // second one, at 1000010, gives a retry at 1003610.
    now += 10;
  }
}

TEST(UpdateInstallState, KeepsTheNoticeForOneVersionAndCutsLongErrorsByCharacters) {
  testing::TempDir data;
  // Starts from a record whose notice was already shown, to see which failure keeps that flag.
  write_update_install_state(data.path(), {"abc", 2, 5, "old", true});
  std::string error;
  for (int i = 0; i < 600; ++i) error += "é";
  auto same = record_install_failure(data.path(), "abc", error, 100);
  EXPECT_TRUE(same.notified);
  EXPECT_EQ(same.last_error.size(), 1000u);  // 500 two-byte characters
  auto other = record_install_failure(data.path(), "def", "x", 100);
  EXPECT_FALSE(other.notified);
  EXPECT_EQ(other.failures, 1u);
}

TEST(UpdateInstallState, AFileThatLacksAKeyIsNoState) {
  testing::TempDir data;
  // An output stream does not create folders, so without this the texts below would never reach
  // the disk.
  fs::create_directories(data / "state");
  // Everything but the notice flag is present; the reader gives no state rather than assume a
  // value for it.
  std::ofstream(update_install_path(data.path())) << R"({"version":"abc","failures":1,"retry_at":5,"last_error":""})";
  EXPECT_FALSE(read_update_install_state(data.path()));
  std::ofstream(update_install_path(data.path())) << "not json";
  EXPECT_FALSE(read_update_install_state(data.path()));
}

TEST(UpdateRestartMark, RecordsTheTimeAndWhereTheWindowComesBack) {
  testing::TempDir data;
  // The second round marks the same folder again, so its word must replace the first one.
  for (auto [focused, word] : {std::pair{true, "front"}, {false, "behind"}}) {
    mark_update_restart(data.path(), focused);
    EXPECT_TRUE(restart_for_update_marked(data.path()));
    auto text = system::posix::read_file(data / "restarting-for-update");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->ends_with(std::string(" ") + word)) << *text;
    std::string time = text->substr(0, text->find(' '));
    EXPECT_EQ(time.find_first_not_of("0123456789."), std::string::npos) << *text;
  }
}

}  // namespace
}  // namespace bm::reliability
