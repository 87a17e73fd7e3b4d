/*
 * Decides what to do after the program has ended: nothing after a clean exit, an update restart or
 * when another instance holds the lock, otherwise a relaunch unless there were too many lately.
 * The decision is taken from small files in the data folder, which the tests write by hand before
 * each call. The time is a parameter, so ages are exact and no test waits. Only a relaunch
 * decision changes the folder, by adding its time to the record that later decisions count.
 */
#include "reliability/crash_guard.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace bm::reliability {
namespace {

// The quarter second has an exact binary form, so times can be compared with == after a trip
// through the text file.
constexpr double kNow = 1'800'000'000.25;

// A file that does not exist reads as an empty string, which lets the before and after comparison
// cover rows with no record.
std::string read(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Turns a decision into a short text so the table can hold it. The last line assumes Relaunch is
// the one alternative left; with any other it throws.
std::string describe(const CrashGuardDecision& d) {
  if (std::holds_alternative<CleanExit>(d)) return "clean";
  if (std::holds_alternative<UpdateRestart>(d)) return "update";
  if (auto* o = std::get_if<OtherInstance>(&d)) return "other " + std::to_string(o->pid);
  if (auto* t = std::get_if<TooMany>(&d)) return "too many " + std::to_string(t->count);
  return "relaunch " + std::to_string(std::get<Relaunch>(d).count);
}

TEST(CrashGuard, TheDecisionTakesTheFirstReasonThatHolds) {
  // Ages are measured from kNow. A marker 599 s old counts as an update restart and one 600 s old
  // does not. Of the times 1799999000, 1799999900.5 and 1799999950 the first is 1000.25 s old and
  // drops out, so the new relaunch is number 3. Three times within the last 101 s already give
  // "too many 3", and a future time or a line that is no number is not counted.
  struct {
    const char* name;
    const char* clean_exit;     // nullptr: no file
    const char* update_marker;  // nullptr: no file
    const char* relaunches;     // nullptr: no file
    const char* holder;         // nullptr: the lock is free
    std::string decision;
  } cases[] = {
      {"clean end", "12345", nullptr, nullptr, nullptr, "clean"},
      {"clean end with blanks", " 12345\n", "1800000000 front", nullptr, "7", "clean"},
      {"marker of another pid", "1234", nullptr, nullptr, nullptr, "relaunch 1"},
      {"update restart 599 s ago", nullptr, "1799999401.25 behind", nullptr, nullptr, "update"},
      {"update restart 600 s ago", nullptr, "1799999400.25 behind", nullptr, nullptr, "relaunch 1"},
      {"unreadable update marker", nullptr, "soon", nullptr, nullptr, "relaunch 1"},
      {"someone reopened it", nullptr, nullptr, nullptr, "4242", "other 4242"},
      {"a holder without a number", nullptr, nullptr, nullptr, "", "other 0"},
      {"two recent relaunches and an old one", nullptr, nullptr, "1799999000\n1799999900.5\n1799999950\n", nullptr,
       "relaunch 3"},
      {"three recent relaunches", nullptr, nullptr, "1799999900\n1799999910\r\n1799999920\n", nullptr, "too many 3"},
      {"a future time and rubbish", nullptr, nullptr, "1900000000\nnope\n1799999999\n", nullptr, "relaunch 2"},
  };
  for (const auto& c : cases) {
    testing::TempDir data;
    if (c.clean_exit) std::ofstream(data / "clean-exit") << c.clean_exit;
    if (c.update_marker) std::ofstream(data / "restarting-for-update") << c.update_marker;
    if (c.relaunches) std::ofstream(data / "crash-relaunches") << c.relaunches;
    int holder = -1;
    if (c.holder) {
      std::ofstream(data / "instance.lock") << c.holder;
      holder = ::open((data / "instance.lock").c_str(), O_RDONLY | O_CLOEXEC);
      // A flock belongs to the open file, not to the process, so this lock also stands against a
      // second open made by the decision in the same process.
      ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    auto before = read(data / "crash-relaunches");
    EXPECT_EQ(describe(decide_after_exit(data.path(), 12345, kNow)), c.decision) << c.name;
    if (holder >= 0) ::close(holder);
    // Only this outcome writes: the new time must be last in the record.
    if (c.decision.starts_with("relaunch")) {
      auto times = recent_relaunches(data.path(), kNow);
      ASSERT_FALSE(times.empty()) << c.name;
      EXPECT_EQ(times.back(), kNow) << c.name;
      // Times outside the window are dropped at the write.
      std::string record = read(data / "crash-relaunches");
      auto lines = static_cast<std::size_t>(std::count(record.begin(), record.end(), '\n'));
      EXPECT_EQ(lines, times.size()) << c.name;
    } else {
      EXPECT_EQ(read(data / "crash-relaunches"), before) << c.name << ": the record stays as it was";
    }
  }
}

TEST(CrashGuard, RelaunchTimesReadBackExactly) {
  testing::TempDir data;
  std::ofstream(data / "crash-relaunches") << "1799999900.125\n";
  // No clean-exit file exists here, so the pid plays no part; the one earlier time is 100.125 s
  // old and makes this relaunch the second.
  auto decision = decide_after_exit(data.path(), 99, kNow);
  EXPECT_EQ(describe(decision), "relaunch 2");
  EXPECT_EQ(read(data / "crash-relaunches"), "1799999900.125\n1800000000.25\n");
  EXPECT_EQ(recent_relaunches(data.path(), kNow), (std::vector<double>{1799999900.125, kNow}));
}

// Missing files are the normal state of a new data folder and must read as "nothing happened", not
// as an error.
TEST(CrashGuard, AMissingRecordMeansNoRelaunchesAndNoMarkerMeansNoCleanEnd) {
  testing::TempDir data;
  EXPECT_TRUE(recent_relaunches(data.path(), kNow).empty());
  EXPECT_FALSE(clean_exit_marked(data.path(), 1));
  EXPECT_FALSE(restart_for_update_marked(data.path(), kNow));
}

}  // namespace
}  // namespace bm::reliability
