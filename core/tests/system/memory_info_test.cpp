#include "system/memory_info.h"

#include <gtest/gtest.h>

namespace bm::system {
namespace {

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
  MemoryInfo info = memory_info_from(std::nullopt, "full avg10=50.00 avg60=0 avg300=0 total=0\n");
  EXPECT_EQ(info.total, 0u);
  EXPECT_EQ(info.used, 0u);
  EXPECT_EQ(info.pressure, "normal");
  EXPECT_EQ(info.swap_used, std::nullopt);
  MemoryInfo odd = memory_info_from("MemTotal: 100 kB\nMemAvailable: 200 kB\n", std::nullopt);
  EXPECT_EQ(odd.used, 0u) << "used memory is never below 0";
  EXPECT_EQ(odd.swap_used, 0u) << "swap in use is known whenever meminfo was read";
}

TEST(MemoryInfo, PressureWordFollowsTheTenSecondAverages) {
  struct {
    const char* some;
    const char* full;
    const char* word;
  } cases[] = {
      {"0.00", "0.00", "normal"},  {"24.99", "1.99", "normal"},   {"25.00", "0.00", "warning"},
      {"0.00", "2.00", "warning"}, {"0.00", "10.00", "critical"}, {"90.00", "9.99", "warning"},
  };
  for (const auto& c : cases) {
    std::string text = std::string("some avg10=") + c.some + " avg60=0.00 avg300=0.00 total=1\nfull avg10=" + c.full +
                       " avg60=0.00 avg300=0.00 total=1\n";
    EXPECT_EQ(pressure_word(text), c.word) << c.some << " / " << c.full;
    EXPECT_EQ(memory_info_from(kMeminfo, text).pressure, c.word);
  }
  EXPECT_EQ(pressure_word(""), "normal");
}

TEST(MemoryInfo, ReadsThisMachine) {
  MemoryInfo info = current_memory_info();
  EXPECT_GT(info.total, 0u);
  EXPECT_LE(info.used, info.total);
}

}  // namespace
}  // namespace bm::system
