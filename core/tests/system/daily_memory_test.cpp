// The day's memory bookkeeping against a real memory-today.json in a temporary data folder.
#include "system/daily_memory.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/app_log.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "system/posix.h"

namespace bm::system {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1'048'576;
// 2026-03-10 12:00:00 UTC, a Tuesday; the tests run in UTC unless they say otherwise.
constexpr double kNoon = 1'773'144'000.0;
// Adding this moves to the same clock time on the next date because the fixture's zone is UTC,
// which has no clock changes.
constexpr double kDay = 86'400.0;

// Callers think in Unix time, while a Peak stores its time relative to kSince2001, so the offset
// is taken off here. Without a session the optional stays unset, which is different from an empty
// name.
Peak peak_at(double unix_time, std::uint64_t total, const char* session = nullptr) {
  Peak peak;
  peak.total = total;
  peak.at = unix_time - kSince2001;
  if (session) peak.session = session;
  return peak;
}

// Day boundaries follow TZ, so the fixture pins it to UTC for the length of a test, and a fresh
// data folder keeps one test's file out of the next.
class DailyMemory : public ::testing::Test {
 protected:
  fs::path file() const { return memory_today_path(data.path()); }
  // A file that can't be read gives an empty string, so tests that compare contents first make
  // sure that something was written.
  std::string bytes() const {
    auto text = posix::read_file(file());
    return text ? *text : std::string();
  }
  // The stream is a temporary and closes at the end of the statement, so the text is on disk
  // before the next read.
  void put(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }
  // Comparing contents can't tell an untouched file from one rewritten with the same bytes; the
  // modification time can.
  struct timespec mtime() const {
    struct stat st{};
    ::stat(file().c_str(), &st);
    return st.st_mtim;
  }
  bm::testing::ScopedEnv tz{"TZ", "UTC0"};
  bm::testing::TempDir data{"daily-memory"};
};

TEST_F(DailyMemory, AmountsAndClockTexts) {
  // The unit is chosen before rounding: 999.6 is below 1000 and rounds to "1000MB", while 1000
  // itself switches to GB and is divided by 1024, giving 0.98 and so "1.0GB".
  struct {
    double mib;
    const char* text;
  } amounts[] = {{0, "0MB"}, {0.4, "0MB"}, {0.5, "1MB"}, {512, "512MB"}, {999.4, "999MB"},
                 {999.6, "1000MB"}, {1000, "1.0GB"}, {1536, "1.5GB"}};
  for (const auto& c : amounts)
    EXPECT_EQ(memory_amount_text(static_cast<std::uint64_t>(c.mib * kMiB)), c.text) << c.mib;
  double midnight = kNoon - 12 * 3600;
  EXPECT_EQ(clock_text(midnight - 1), "23:59");
  // The time is 09:01:05.9, and the seconds are dropped, not rounded.
  EXPECT_EQ(clock_text(midnight + 3600 * 9 + 65.9), "09:01");
  EXPECT_EQ(month_day_text(kNoon), "03-10");
  EXPECT_EQ(local_day_start(kNoon), midnight);
  {
    // POSIX zone strings count westwards, so "KST-9" lies nine hours ahead of UTC.
    bm::testing::ScopedEnv korea("TZ", "KST-9");
    // 12:00 UTC is 21:00 in Seoul, whose day began at 15:00 UTC the day before.
    EXPECT_EQ(clock_text(kNoon), "21:00");
    EXPECT_EQ(local_day_start(kNoon), midnight - 9 * 3600);
    // 15:00 UTC is exactly midnight in Seoul, so the date has just turned to the 11th.
    EXPECT_EQ(month_day_text(kNoon + 3 * 3600), "03-11");
  }
}

TEST_F(DailyMemory, TheWeekIsTheSevenLocalDaysUpToToday) {
  double start = local_day_start(kNoon);
  // The edges of the window to the second: 518,400 seconds are six days, so total 1 sits on the
  // first second of the week and total 2 one second before it. Total 3 is the first second of
  // tomorrow and total 4 the last one of today.
  std::vector<Peak> peaks = {peak_at(start - 518'400, 1), peak_at(start - 518'401, 2), peak_at(start + kDay, 3),
                             peak_at(start + kDay - 1, 4), peak_at(start - 10, 5)};
  std::vector<std::uint64_t> totals;
  for (const auto& peak : week_peaks(peaks, kNoon)) totals.push_back(peak.total);
  // The result is ordered newest first, whatever the order of the input.
  EXPECT_EQ(totals, (std::vector<std::uint64_t>{4, 5, 1}));
}

TEST_F(DailyMemory, ThePeakIsKeptByItsThresholds) {
  auto session = [](std::uint64_t bytes) { return std::optional(std::pair<std::string, std::uint64_t>{"Claude 1A2B", bytes}); };
  auto process = [](std::uint64_t bytes) { return std::optional(std::pair<std::string, std::uint64_t>{"node", bytes}); };
  // A session is named from 1 MiB on and a process from 100 MiB, which is 104,857,600 bytes; the
  // rows stand one byte below each threshold and right on it.
  struct {
    std::uint64_t session, process;
    bool named, process_named;
  } cases[] = {
      {kMiB - 1, 200 * kMiB, false, false},
      {kMiB, 104'857'599, true, false},
      {kMiB, 104'857'600, true, true},
  };
  for (const auto& c : cases) {
    // All rows record the same total, and an equal total doesn't replace a stored peak, so without
    // the removal the later rows would get the first row's names back.
    fs::remove(file());
    MemoryToday today = record_memory_peak(data.path(), 900 * kMiB, session(c.session), process(c.process), kNoon);
    ASSERT_TRUE(today.peak);
    EXPECT_EQ(today.peak->session.has_value(), c.named) << c.session;
    EXPECT_EQ(today.peak->process.has_value(), c.process_named) << c.process;
    // The size goes with the name: a process too small to be named leaves 0 here, not its real
    // size.
    EXPECT_EQ(today.peak->process_bytes, c.process_named ? c.process : 0u);
    EXPECT_EQ(today.peak->at, kNoon - kSince2001);
  }
}

TEST_F(DailyMemory, TheFileMovesInStepsOfTenPercentAndOnANewDay) {
  // The steps are measured against the peak in the file: 1050 MiB stays under the 1100 needed and
  // is only returned, while 1110 MiB passes it and is written.
  const std::uint64_t base = 1000 * kMiB;
  record_memory_peak(data.path(), base, std::nullopt, std::nullopt, kNoon);
  std::string first = bytes();
  ASSERT_FALSE(first.empty());
  auto stamp = mtime();

  // The same total changes nothing; 5 % more is the caller's new peak but not the file's.
  EXPECT_EQ(record_memory_peak(data.path(), base, std::nullopt, std::nullopt, kNoon + 60).peak->at, kNoon - kSince2001);
  auto rise = record_memory_peak(data.path(), base * 105 / 100, std::nullopt, std::nullopt, kNoon + 120);
  EXPECT_EQ(rise.peak->total, base * 105 / 100);
  EXPECT_EQ(bytes(), first);
  EXPECT_EQ(mtime().tv_nsec, stamp.tv_nsec);
  // A fresh read gives the old total, so the 5 % rise lives only in the value returned to the
  // caller.
  EXPECT_EQ(read_memory_today(data.path(), kNoon + 180).peak->total, base);

  record_memory_peak(data.path(), base * 111 / 100, std::nullopt, std::nullopt, kNoon + 240);
  EXPECT_EQ(read_memory_today(data.path(), kNoon + 300).peak->total, base * 111 / 100);

  // The next day a small first reading is still written, and yesterday stays in the days.
  auto next = record_memory_peak(data.path(), kMiB, std::nullopt, std::nullopt, kNoon + kDay);
  auto stored = read_memory_today(data.path(), kNoon + kDay + 1);
  ASSERT_TRUE(stored.peak);
  EXPECT_EQ(stored.peak->total, kMiB);
  ASSERT_EQ(stored.days.size(), 2u);
  // Days come newest first. Yesterday's entry holds 1110 MiB, the last peak that reached the file.
  EXPECT_EQ(stored.days[0].total, kMiB);
  EXPECT_EQ(stored.days[1].total, base * 111 / 100);
  EXPECT_EQ(next.days, stored.days);
}

TEST_F(DailyMemory, SleptAmountsAddUpForTheDayOnly) {
  // Zero bytes freed must not create the file or an entry for the session.
  record_session_sleep(data.path(), "s1", "Claude 1A2B", kNoon, 0);
  EXPECT_FALSE(fs::exists(file())) << "nothing freed, nothing written";
  record_session_sleep(data.path(), "s1", "Claude 1A2B", kNoon, 300 * kMiB);
  record_session_sleep(data.path(), "s2", "Codex 9F00", kNoon + 10, 5);
  auto today = record_session_sleep(data.path(), "s1", "Claude renamed", kNoon + 20, 200 * kMiB);
  using Slept = std::vector<std::pair<std::string, std::uint64_t>>;
  // The second amount for "s1" is added to its first, 300 + 200 MiB, and the entry keeps its place
  // in front of "s2". Only the name is replaced by the latest one.
  EXPECT_EQ(today.slept, (Slept{{"s1", 500 * kMiB}, {"s2", 5}}));
  EXPECT_EQ(today.names[0].second, "Claude renamed");
  EXPECT_EQ(today.slept_day, local_day_start(kNoon) - kSince2001);
  EXPECT_EQ(read_memory_today(data.path(), kNoon + 30).slept, today.slept);
  // Tomorrow starts with nothing slept.
  auto tomorrow = read_memory_today(data.path(), kNoon + kDay);
  // The file still holds yesterday's amounts; it is the reading that drops them, together with the
  // names and the day, once the given time falls on another date.
  EXPECT_TRUE(tomorrow.slept.empty());
  EXPECT_TRUE(tomorrow.names.empty());
  EXPECT_FALSE(tomorrow.slept_day);
}

TEST_F(DailyMemory, TheFileRoundTripsWithANewerVersionsKeys) {
  // The keys "b" and "a" are out of alphabetical order on purpose, since a writer that sorted them
  // would fail the check at the end. Unknown keys stand at two levels: "pressureLog" and "version"
  // at the top must survive, "future" inside the peak must not.
  const std::string text = R"({
  "peak": {
    "total": 2000,
    "at": )" + fmt::format("{:.1f}", kNoon - kSince2001) + R"(,
    "session": "Claude 1A2B",
    "future": true
  },
  "sleptDay": )" + fmt::format("{:.1f}", local_day_start(kNoon) - kSince2001) + R"(,
  "slept": {
    "b": 7,
    "a": 9
  },
  "names": {
    "b": "Codex 9F00",
    "a": "Claude 1A2B"
  },
  "days": [],
  "pressureLog": [
    1,
    {
      "x": "y"
    }
  ],
  "version": 3
})";
  put(text);
  MemoryToday today = read_memory_today(data.path(), kNoon + 5);
  ASSERT_TRUE(today.peak);
  // The two unknown top-level keys are carried in `extra` from the reading to the writing.
  EXPECT_EQ(today.extra.size(), 2u);
  ASSERT_TRUE(write_memory_today(data.path(), today));
  std::string written = bytes();
  EXPECT_NE(written.find(R"("pressureLog": [)"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("version": 3)"), std::string::npos) << written;
  EXPECT_EQ(written.find("future"), std::string::npos) << "a peak keeps only its own keys";
  // What the writer wrote, read and saved unchanged, stays byte for byte and is not touched.
  auto stamp = mtime();
  ASSERT_TRUE(write_memory_today(data.path(), read_memory_today(data.path(), kNoon + 6)));
  EXPECT_EQ(bytes(), written);
  EXPECT_EQ(mtime().tv_sec, stamp.tv_sec);
  EXPECT_EQ(mtime().tv_nsec, stamp.tv_nsec);
  // A whole number of seconds keeps its ".0", the writer's two-space indent and key order.
  auto peak_at_key = written.find(R"("peak")"), slept_at = written.find(R"("slept")"), days_at = written.find(R"("days")");
  EXPECT_LT(peak_at_key, slept_at);
  EXPECT_LT(slept_at, days_at);
  EXPECT_NE(written.find("\n  \"slept\": {\n    \"b\": 7,\n    \"a\": 9\n  }"), std::string::npos) << written;
}

TEST_F(DailyMemory, ADamagedFileIsNamedAndNeverWrittenOver) {
  // In order: cut off in the middle, a negative total, a peak without its total, the same key
  // twice, and an array where an object belongs.
  const char* damaged[] = {"{\"peak\":", R"({"days":[{"total":-1,"at":1}]})", R"({"peak":{"at":1}})",
                           R"({"slept":{},"slept":{}})", "[]"};
  for (const char* text : damaged) {
    put(text);
    // Declared inside the loop so that the message of one text can't satisfy the check for the
    // next.
    bm::testing::LogSince log;
    MemoryToday today = read_memory_today(data.path(), kNoon);
    EXPECT_EQ(today, MemoryToday{}) << text;
    EXPECT_TRUE(log.has(fmt::format("memory: {} does not read: starting the day's memory over", file().string())))
        << log.text();
    record_memory_peak(data.path(), 5 * kMiB, std::nullopt, std::nullopt, kNoon);
    record_session_sleep(data.path(), "s1", "Claude", kNoon, kMiB);
    EXPECT_EQ(bytes(), text) << "the damaged file stays for the user to look at";
    // The value passed is a valid empty one, so the refusal comes from the state of the file on
    // disk and not from the argument.
    EXPECT_FALSE(write_memory_today(data.path(), today));
  }
}

TEST_F(DailyMemory, DaysKeepTheLargerPeakOfEachDateNewestFirst) {
  std::vector<Peak> days;
  // Nine dates with totals 100 to 108, the newest first, two more than the seven that are kept.
  for (int i = 0; i < 9; ++i) days.push_back(peak_at(kNoon - i * kDay, 100 + i));
  std::vector<Peak> merged = merge_day_peak(days, peak_at(kNoon + 60, 50));
  ASSERT_EQ(merged.size(), 7u);
  EXPECT_EQ(merged[0].total, 100u) << "a smaller later peak of the same date does not replace it";
  merged = merge_day_peak(days, peak_at(kNoon + 60, 500));
  EXPECT_EQ(merged[0].total, 500u);
  // Index 6 is the date six days back, 100 + 6; the entries with 107 and 108 fell off the end.
  EXPECT_EQ(merged[6].total, 106u);
}

}  // namespace
}  // namespace bm::system
