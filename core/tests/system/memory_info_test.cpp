/*
 * Checks how memory sizes and a pressure word are worked out from the text of /proc/meminfo and of
 * the kernel's pressure report. Both texts are passed in as optional values, so missing, odd and
 * borderline input can be tried without touching the machine. Only the last test reads the real
 * system, and it checks bounds instead of exact values.
 */
#include "system/memory_info.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>

namespace bm::system {
namespace {

// MemFree differs from MemAvailable so that a mix-up shows: used is 16,384,000 - 4,096,000 =
// 12,288,000 kB, with 1,024 bytes to the kB.
constexpr const char* kMeminfo =
    "MemTotal:       16384000 kB\n"
    "MemFree:         1000000 kB\n"
    "MemAvailable:    4096000 kB\n"
    "SwapTotal:       2000000 kB\n"
    "SwapFree:        1500000 kB\n";

TEST(MemoryInfo, ReadsTotalsAndSwapInBytes) {
  MemoryInfo info = memory_info_from(kMeminfo, std::nullopt);
  EXPECT_EQ(info.total, 16'384'000ull * 1024);
  EXPECT_EQ(info.used, (16'384'000ull - 4'096'000) * 1024);
  EXPECT_EQ(info.swap_used, 500'000ull * 1024);
  EXPECT_EQ(info.pressure, "normal");
}

TEST(MemoryInfo, UnreadableMeminfoGivesZerosAndNoSwap) {
  // A full average of 50 would read as critical, but without meminfo the pressure text is ignored.
  // Unknown swap is nullopt, which keeps it apart from 0 bytes in use.
  MemoryInfo info = memory_info_from(std::nullopt, "full avg10=50.00 avg60=0 avg300=0 total=0\n");
  EXPECT_EQ(info.total, 0u);
  EXPECT_EQ(info.used, 0u);
  EXPECT_EQ(info.pressure, "normal");
  EXPECT_EQ(info.swap_used, std::nullopt);
  // 100 - 200 in unsigned numbers would wrap to a huge value, so the result is held at 0.
  MemoryInfo odd = memory_info_from("MemTotal: 100 kB\nMemAvailable: 200 kB\n", std::nullopt);
  EXPECT_EQ(odd.used, 0u) << "used memory is never below 0";
  EXPECT_EQ(odd.swap_used, 0u) << "swap in use is known whenever meminfo was read";
}

TEST(MemoryInfo, PressureWordFollowsTheTenSecondAverages) {
  // The pairs sit on both sides of each limit, and the limits themselves count: some from 25 or
  // full from 2 gives a warning, full from 10 is critical. A high some value never gets past
  // warning by itself, as 90.00 with 9.99 shows.
  struct {
    const char* some;
    const char* full;
    const char* word;
  } cases[] = {
      {"0.00", "0.00", "normal"},  {"24.99", "1.99", "normal"},   {"25.00", "0.00", "warning"},
      {"0.00", "2.00", "warning"}, {"0.00", "10.00", "critical"}, {"90.00", "9.99", "warning"},
      {"30.00", "9.99", "warning"},
  };
  for (const auto& c : cases) {
    std::string text = std::string("some avg10=") + c.some + " avg60=0.00 avg300=0.00 total=1\nfull avg10=" + c.full +
                       " avg60=0.00 avg300=0.00 total=1\n";
    EXPECT_EQ(pressure_word(text), c.word) << c.some << " / " << c.full;
    EXPECT_EQ(memory_info_from(kMeminfo, text).pressure, c.word);
  }
  EXPECT_EQ(pressure_word(""), "normal");
  EXPECT_EQ(memory_info_from("MemTotal: 1024 kB\n", std::nullopt).pressure, "normal");
}

std::string pressure_text(double some, double full) {
  return fmt::format(
      "some avg10={:.2f} avg60=0.00 avg300=0.00 total=1\nfull avg10={:.2f} avg60=0.00 avg300=0.00 total=1\n", some,
      full);
}

TEST(MemoryInfo, ReadsSizesFromMeminfo) {
  auto snapshot = memory_info_from(
      "MemTotal:       16384 kB\nMemFree: 1 kB\nMemAvailable:    4096 kB\nSwapTotal: 2048 kB\nSwapFree: 512 kB\n",
      "some avg10=0.00\nfull avg10=0.00\n");
  EXPECT_EQ(snapshot.total, 16384u * 1024);
  EXPECT_EQ(snapshot.used, (16384u - 4096) * 1024);
  EXPECT_EQ(snapshot.swap_used, std::optional<std::uint64_t>(1536u * 1024));

  auto no_available = memory_info_from("MemTotal: 100 kB\n", std::nullopt);
  EXPECT_EQ(no_available.used, no_available.total) << "a missing MemAvailable counts as 0";
  EXPECT_EQ(no_available.swap_used, std::optional<std::uint64_t>(0)) << "present whenever meminfo was read";

  auto swap_over = memory_info_from("MemTotal: 100 kB\nSwapTotal: 10 kB\nSwapFree: 20 kB\n", std::nullopt);
  EXPECT_EQ(swap_over.swap_used, std::optional<std::uint64_t>(0)) << "no wrapped number";

  // Both averages would be critical, yet the result equals a default MemoryInfo.
  auto unread = memory_info_from(std::nullopt, pressure_text(90, 90));
  EXPECT_EQ(unread, MemoryInfo{}) << "normal with zero sizes when meminfo cannot be read";
}

TEST(MemoryInfo, MeminfoLinesThatDoNotParseGiveWayToLaterOnes) {
  struct Case {
    std::string text;
    std::uint64_t bytes;
  };
  // The first line whose number parses wins, so 1 kB beats a later 8 kB. A sign without digits, a
  // negative number and one too large for 64 bits are passed over, "3x" isn't cut down to 3, and
  // the name must match in full. With no usable line the value is 0.
  for (const auto& c : std::vector<Case>{
           {"MemTotal: +7 kB\n", 7 * 1024},
           {"MemTotal: + kB\nMemTotal: 5 kB\n", 5 * 1024},
           {"MemTotal: -3 kB\nMemTotal: 4 kB\n", 4 * 1024},
           {"MemTotal: 99999999999999999999999 kB\nMemTotal: 2 kB\n", 2 * 1024},
           {"MemTotal: 3x kB\n", 0},
           {"MemTotalish: 9 kB\n", 0},
           {"MemTotal: 1 kB\nMemTotal: 8 kB\n", 1024},
       }) {
    EXPECT_EQ(meminfo_value(c.text, "MemTotal"), c.bytes) << c.text;
  }
}

TEST(MemoryInfo, Avg10WordsThatDoNotParseAreSkipped) {
  EXPECT_EQ(pressure_avg10("some avg10=x avg10=3.5 avg60=9\n", "some"), 3.5);
  EXPECT_EQ(pressure_avg10("full avg60=4.0\n", "full"), 0.0);
  // The longer word also starts with "some", so its line is taken first and gives 1.5, not 7.
  EXPECT_EQ(pressure_avg10("something avg10=1.5\nsome avg10=7\n", "some"), 1.5) << "the first four bytes name the line";
  EXPECT_EQ(pressure_avg10("", "some"), 0.0);
}

TEST(MemoryInfo, ReadsThisMachine) {
  MemoryInfo info = current_memory_info();
  // Stops here if the total is 0, since the bound on used memory would then say nothing useful.
  ASSERT_GT(info.total, 0u) << "/proc/meminfo is readable here";
  EXPECT_LE(info.used, info.total);
  EXPECT_TRUE(info.swap_used.has_value());
  EXPECT_THAT((std::vector<std::string>{"normal", "warning", "critical"}), ::testing::Contains(info.pressure));
}

}  // namespace
}  // namespace bm::system
