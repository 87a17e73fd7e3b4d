/*
 * Checks how many more missions a computer may start, given its memory, cores, CPU load and memory
 * pressure, and how a refusal is explained. One table drives three functions with the same inputs,
 * so the number of places, the structured wait detail and the readable reason must agree. The
 * remaining tests cover the text form of memory sizes and the step that turns raw readings into a
 * HostStatus, including readings that failed.
 */
#include "system/host_load.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "support.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::system {
namespace {
using D = system::WaitDetail;
using ::testing::HasSubstr;

constexpr std::uint64_t GiB = kGiB;
constexpr std::uint64_t MiB = 1'048'576;

// The defaults, normal pressure and a load of 0.5 per core, are below every threshold in the
// table, so a case that leaves them out is decided by memory, cores and the missions at work.
HostStatus host(std::uint64_t total, std::uint64_t available, std::int32_t cores,
                MemoryPressure pressure = MemoryPressure::normal, std::optional<double> load = 0.5) {
  return HostStatus{load, total, available, cores, pressure};
}

TEST(HostLoad, DecidesStartOrWaitWithItsReason) {
  struct {
    const char* name;
    HostStatus status;
    // Each settling mission sets aside another 2 GiB. With none, a start needs 2 GiB kept free
    // plus 2 GiB for itself, 4 GiB in the detail; with one settling it needs 6 GiB.
    std::int32_t at_work, settling;
    // The smaller of the core and memory room wins: 9 GiB available with 1 settling gives (9 - 2 -
    // 2) / 2, so 2, although the cores would allow 4 - 1 = 3. The result may be negative: 6 at
    // work under a limit of 4 gives -2.
    std::int32_t places;
    // The detail holds coarser figures than the text. A load of 2.36 is 2.4 here, and 3 GiB, which
    // is 3072 MiB, is 3000 MiB here, while the reason still says 2.36 and 3.0GB.
    std::optional<Wait> wait;
    const char* reason;  // nullptr: no reason
  } cases[] = {
      {"critical pressure even with nothing at work", host(16 * GiB, 16 * GiB, 8, MemoryPressure::critical), 0, 0, 0,
       Wait{WaitKind::memory, D::MemoryPressure{"critical"}}, "memory pressure is critical"},
      {"warning pressure lets a first mission start", host(16 * GiB, 16 * GiB, 8, MemoryPressure::warning), 0, 0, 1,
       std::nullopt, nullptr},
      {"warning pressure holds a second", host(16 * GiB, 16 * GiB, 8, MemoryPressure::warning), 1, 0, 0,
       Wait{WaitKind::memory, D::MemoryPressure{"warning"}}, "memory pressure is warning"},
      {"hot CPU lets a first mission start", host(16 * GiB, 16 * GiB, 8, MemoryPressure::normal, 2.0), 0, 0, 1,
       std::nullopt, nullptr},
      {"load of exactly 2.0 is hot", host(16 * GiB, 16 * GiB, 8, MemoryPressure::normal, 2.0), 1, 0, 0,
       Wait{WaitKind::place, D::CpuHigh{2.0, 2.0}}, "CPU load per core is 2.00 (>= 2.0)"},
      {"hot load is rounded in the detail only", host(16 * GiB, 16 * GiB, 8, MemoryPressure::normal, 2.36), 3, 0, 0,
       Wait{WaitKind::place, D::CpuHigh{2.4, 2.0}}, "CPU load per core is 2.36 (>= 2.0)"},
      {"not-a-number load is cool", host(16 * GiB, 16 * GiB, 8, MemoryPressure::normal, NAN), 1, 0, 3, std::nullopt,
       nullptr},
      {"no load reading leaves the CPU out", host(16 * GiB, 16 * GiB, 8, MemoryPressure::normal, std::nullopt), 1, 0, 3,
       std::nullopt, nullptr},
      {"16 GiB and 8 cores run four", host(16 * GiB, 16 * GiB, 8), 4, 0, 0,
       Wait{WaitKind::place, D::CoreLimit{4, 4, 8}}, "4 at work is the most this computer's 8 cores run at once (4)"},
      {"more at work than a shrunk limit", host(16 * GiB, 16 * GiB, 8), 6, 0, -2,
       Wait{WaitKind::place, D::CoreLimit{6, 4, 8}}, "6 at work is the most this computer's 8 cores run at once (4)"},
      {"memory cap below the cores", host(8 * GiB, 8 * GiB, 16), 2, 0, 0,
       Wait{WaitKind::memory, D::MemoryCap{2, 2, 8 * GiB}}, "2 at work is the most this computer's 8.0GB holds (2)"},
      {"4 GiB holds one", host(4 * GiB, 4 * GiB, 16), 1, 0, 0, Wait{WaitKind::memory, D::MemoryCap{1, 1, 4 * GiB}},
       "1 at work is the most this computer's 4.0GB holds (1)"},
      {"5.9 GiB still holds one", host(5900 * MiB, 5900 * MiB, 16), 1, 0, 0,
       Wait{WaitKind::memory, D::MemoryCap{1, 1, 5900 * MiB}}, "1 at work is the most this computer's 5.8GB holds (1)"},
      {"4 GiB and 2 cores: a first mission starts", host(4 * GiB, 1 * GiB, 2), 0, 0, 1, std::nullopt, nullptr},
      {"low memory under the limit", host(16 * GiB, 3 * GiB, 8), 1, 0, 0,
       Wait{WaitKind::memory, D::MemoryLow{3'145'728'000, 4 * GiB, 1, 0}},
       "3.0GB available leaves no 2.0GB per mission past the 2.0GB kept free (1 at work, 0 just started)"},
      {"available equal to the reserve fits nothing", host(16 * GiB, 4 * GiB, 8), 1, 1, 0,
       Wait{WaitKind::memory, D::MemoryLow{4'194'304'000, 6 * GiB, 1, 1}},
       "4.0GB available leaves no 2.0GB per mission past the 2.0GB kept free (1 at work, 1 just started)"},
      {"1 GiB available is shown rounded down", host(16 * GiB, GiB, 8), 2, 0, 0,
       Wait{WaitKind::memory, D::MemoryLow{1'048'576'000, 4 * GiB, 2, 0}},
       "1.0GB available leaves no 2.0GB per mission past the 2.0GB kept free (2 at work, 0 just started)"},
      {"tiny amounts stay exact", host(16 * GiB, 50'000'000, 8), 1, 0, 0,
       Wait{WaitKind::memory, D::MemoryLow{50'000'000, 4 * GiB, 1, 0}},
       "48MB available leaves no 2.0GB per mission past the 2.0GB kept free (1 at work, 0 just started)"},
      {"nothing at work starts even when memory is short", host(16 * GiB, GiB, 8), 0, 3, 1, std::nullopt, nullptr},
      {"room for several", host(16 * GiB, 9 * GiB, 8), 1, 1, 2, std::nullopt, nullptr},
  };
  // In this table a positive number of places goes with no wait and no reason, and zero or less
  // goes with both.
  for (const auto& c : cases) {
    EXPECT_EQ(free_places(c.status, c.at_work, c.settling), c.places) << c.name;
    EXPECT_EQ(wait_detail_for(c.status, c.at_work, c.settling), c.wait) << c.name;
    auto reason = wait_reason_text(c.status, c.at_work, c.settling);
    // A null pointer cannot be turned into a std::string, so the cases without a reason are
    // compared with an empty optional instead.
    if (c.reason)
      EXPECT_EQ(reason, std::string(c.reason)) << c.name;
    else
      EXPECT_EQ(reason, std::nullopt) << c.name;
  }
}

// The unit is chosen before rounding: 999.5 MiB is still under 1000, so it prints as 1000MB, while
// exactly 1000 MiB is divided by 1024 and prints as 1.0GB.
TEST(MemorySizeText, SwitchesToGigabytesAtThousandMebibytes) {
  struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0MB"},           {999 * MiB, "999MB"},   {1000 * MiB, "1.0GB"},
               {3 * MiB / 2, "2MB"}, {3 * GiB / 2, "1.5GB"}, {64 * GiB, "64.0GB"},
               {999 * MiB + MiB * 2 / 5, "999MB"}, {999 * MiB + MiB / 2, "1000MB"}};
  for (const auto& c : cases) EXPECT_EQ(memory_size_text(c.bytes), c.text) << c.bytes;
}

TEST(HostStatusFrom, UnreadableMemoryCountsAsPlentyAndSaysSo) {
  testing::TempDir data("bm-host");
  testing::ScopedEnv custom("BRINDLEMOR_HOME", data.path().c_str());
  // A total of 0 stands for a failed reading. The "critical" that came with it must be dropped
  // too, since critical pressure gives no places even with nothing at work. The core count of 0
  // becomes 1, so the load of 6.0 is divided by 1.
  HostStatus s = host_status_from(system::MemoryInfo{0, 0, "critical", std::nullopt}, 0, 6.0);
  EXPECT_EQ(s.total_memory, 64 * GiB);
  EXPECT_EQ(s.available_memory, 64 * GiB);
  EXPECT_EQ(s.pressure, MemoryPressure::normal);
  EXPECT_EQ(s.cores, 1);
  EXPECT_EQ(s.load_per_cpu, 6.0);
  EXPECT_THAT(test::app_log(), HasSubstr(" memory: this computer's memory could not be read: mission starts are "
                                         "limited by processor cores only\n"));

  // 17 GiB against a total of 16 GiB must end at 0 available, not wrap around to a huge unsigned
  // number. The load is shared over the cores: 4.0 / 8 = 0.5.
  HostStatus read = host_status_from(system::MemoryInfo{16 * GiB, 17 * GiB, "warning", 0}, 8, 4.0);
  EXPECT_EQ(read.available_memory, 0u);
  EXPECT_EQ(read.pressure, MemoryPressure::warning);
  EXPECT_EQ(read.load_per_cpu, 0.5);
}

}  // namespace
}  // namespace bm::system
