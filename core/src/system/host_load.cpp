/*
 * Decides how many missions may start on this computer and explains a wait. read_host_status
 * gathers memory, processors and load into a HostStatus, and free_places turns that and the two
 * mission counts into a number. reason_for walks the same checks in the same order to name the
 * limit that applied, and both wait_detail_for and wait_reason_text switch on its answer. A check
 * added or moved in free_places therefore has to change in reason_for too. No state is kept
 * between calls.
 */
#include "system/host_load.h"

#include <fmt/format.h>
#include <optional>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "system/log.h"

namespace bm::system {
namespace {

constexpr std::uint64_t kUnreadableMemory = 64 * kGiB;
constexpr std::uint64_t kRoundTo = 104'857'600;  // 100 MiB

// A missing or non-finite load counts as not hot, while a load of exactly kCpuLimit is already
// hot.
bool cpu_hot(const HostStatus& s) {
  return s.load_per_cpu && std::isfinite(*s.load_per_cpu) && *s.load_per_cpu >= kCpuLimit;
}

struct Caps {
  std::int32_t memory_cap;
  std::int32_t core_cap;
  std::int32_t limit;
};

Caps caps_of(const HostStatus& s) {
  // Compared before subtracting because the sizes are unsigned: a machine with under 4 GiB would
  // otherwise wrap to a huge spare. Both caps are at least 1. With 16 GiB and 8 cores, memory
  // allows (16 - 4) / 2 = 6 and the cores 8 / 2 = 4, so the limit is 4.
  std::uint64_t spare = s.total_memory > kSystemMemory ? s.total_memory - kSystemMemory : 0;
  auto memory_cap =
      static_cast<std::int32_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(spare / kMissionMemory, INT32_MAX)));
  std::int32_t core_cap = std::max(1, s.cores / 2);
  return {memory_cap, core_cap, std::min(memory_cap, core_cap)};
}

// The steps both the detail and the sentence follow, so they always agree.
enum class Reason { none, pressure_critical, pressure_warning, cpu_hot, memory_low, core_limit, memory_cap };

Reason reason_for(const HostStatus& s, std::int32_t at_work, std::int32_t settling) {
  if (s.pressure == MemoryPressure::critical) return Reason::pressure_critical;
  if (s.pressure == MemoryPressure::warning) return at_work == 0 ? Reason::none : Reason::pressure_warning;
  if (cpu_hot(s)) return at_work == 0 ? Reason::none : Reason::cpu_hot;
  if (free_places(s, at_work, settling) > 0) return Reason::none;
  Caps caps = caps_of(s);
  // No place is free, yet the cap is not reached, so available memory is what ran out. Past this
  // line a cap is the cause, and equal caps are reported as the memory cap.
  if (at_work < caps.limit) return Reason::memory_low;
  if (caps.core_cap < caps.memory_cap) return Reason::core_limit;
  return Reason::memory_cap;
}

std::uint64_t needed_memory(std::int32_t settling) {
  // The smallest available memory at which free_places finds room for one more mission. With one
  // settling it is 2 + 2 + 2 = 6 GiB.
  return static_cast<std::uint64_t>(std::max(settling, 0)) * kMissionMemory + kKeptFreeMemory + kMissionMemory;
}

}  // namespace

std::int32_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the affinity mask rather than the installed processors, so a process pinned to 4 of 16
  // gets 4.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  return 1;
}

std::optional<double> load_average_1m() {
  double loads[3];
  // getloadavg returns how many averages it filled in, or -1 on failure; the test covers both.
  if (::getloadavg(loads, 3) < 1) return std::nullopt;
  return loads[0];
}

HostStatus host_status_from(const MemoryInfo& memory, std::int32_t cores,
                            std::optional<double> load_average) {
  HostStatus s;
  // Raised to 1 first, since the next line divides by it. A load of 6.0 on 4 cores becomes 1.5.
  s.cores = std::max(cores, 1);
  if (load_average) s.load_per_cpu = *load_average / s.cores;
  if (memory.total == 0) {
    log_line("memory", "this computer's memory could not be read: mission starts are limited by processor cores only");
    s.total_memory = s.available_memory = kUnreadableMemory;
    s.pressure = MemoryPressure::normal;
    return s;
  }
  s.total_memory = memory.total;
  // More used than total counts as nothing available instead of wrapping around.
  s.available_memory = memory.used > memory.total ? 0 : memory.total - memory.used;
  // A pressure word other than these two is taken as normal.
  s.pressure = memory.pressure == "critical"  ? MemoryPressure::critical
               : memory.pressure == "warning" ? MemoryPressure::warning
                                              : MemoryPressure::normal;
  return s;
}

HostStatus read_host_status() {
  return host_status_from(current_memory_info(), usable_processors(), load_average_1m());
}

std::int32_t free_places(const HostStatus& s, std::int32_t at_work, std::int32_t settling) {
  if (s.pressure == MemoryPressure::critical) return 0;
  if (s.pressure == MemoryPressure::warning || cpu_hot(s)) return at_work == 0 ? 1 : 0;
  Caps caps = caps_of(s);
  // Each settling mission has a full share set aside on top of the memory kept free. With 12 GiB
  // available and one settling, the reserve is 4 GiB and (12 - 4) / 2 = 4 more fit; under a limit
  // of 4 with 2 at work, the result is 2.
  std::uint64_t reserve = static_cast<std::uint64_t>(std::max(settling, 0)) * kMissionMemory + kKeptFreeMemory;
  std::int64_t fit =
      s.available_memory > reserve ? static_cast<std::int64_t>((s.available_memory - reserve) / kMissionMemory) : 0;
  std::int64_t places = std::min<std::int64_t>(static_cast<std::int64_t>(caps.limit) - at_work, fit);
  // With nothing at work one mission may start however little memory is available, so low memory
  // alone cannot stop all work. Critical pressure has already returned 0 above.
  if (at_work == 0) places = std::max<std::int64_t>(places, 1);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(places, INT32_MIN, INT32_MAX));
}

std::optional<Wait> wait_detail_for(const HostStatus& s, std::int32_t at_work, std::int32_t settling) {
  using D = WaitDetail;
  Caps caps = caps_of(s);
  switch (reason_for(s, at_work, settling)) {
    case Reason::none:
      return std::nullopt;
    case Reason::pressure_critical:
      return Wait{WaitKind::memory, D::MemoryPressure{"critical"}};
    case Reason::pressure_warning:
      return Wait{WaitKind::memory, D::MemoryPressure{"warning"}};
    case Reason::cpu_hot:
      return Wait{WaitKind::place, D::CpuHigh{std::round(*s.load_per_cpu * 10) / 10, kCpuLimit}};
    case Reason::memory_low: {
      // Rounded down to whole 100 MiB steps: 1,000,000,000 bytes become 943,718,400. Less than one
      // step is kept exact, as it would round to 0.
      std::uint64_t available =
          s.available_memory >= kRoundTo ? s.available_memory / kRoundTo * kRoundTo : s.available_memory;
      return Wait{WaitKind::memory, D::MemoryLow{available, needed_memory(settling), at_work, settling}};
    }
    case Reason::core_limit:
      return Wait{WaitKind::place, D::CoreLimit{at_work, caps.limit, s.cores}};
    case Reason::memory_cap:
      return Wait{WaitKind::memory, D::MemoryCap{at_work, caps.limit, s.total_memory}};
  }
  return std::nullopt;
}

std::optional<std::string> wait_reason_text(const HostStatus& s, std::int32_t at_work, std::int32_t settling) {
  Caps caps = caps_of(s);
  switch (reason_for(s, at_work, settling)) {
    case Reason::none:
      return std::nullopt;
    case Reason::pressure_critical:
      return std::string("memory pressure is critical");
    case Reason::pressure_warning:
      return std::string("memory pressure is warning");
    case Reason::cpu_hot:
      return fmt::format("CPU load per core is {:.2f} (>= {:.1f})", *s.load_per_cpu, kCpuLimit);
    case Reason::memory_low:
      return fmt::format("{} available leaves no {} per mission past the {} kept free ({} at work, {} just started)",
                         memory_size_text(s.available_memory), memory_size_text(kMissionMemory),
                         memory_size_text(kKeptFreeMemory), at_work, settling);
    case Reason::core_limit:
      return fmt::format("{} at work is the most this computer's {} cores run at once ({})", at_work, s.cores,
                         caps.limit);
    case Reason::memory_cap:
      return fmt::format("{} at work is the most this computer's {} holds ({})", at_work,
                         memory_size_text(s.total_memory), caps.limit);
  }
  return std::nullopt;
}

std::string memory_size_text(std::uint64_t bytes) {
  double mib = static_cast<double>(bytes) / 1'048'576.0;
  // The switch comes at 1000 MiB, not 1024, so 1000 MiB reads "1.0GB" and 999 MiB "999MB".
  if (mib >= 1000) return fmt::format("{:.1f}GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
  return fmt::format("{}MB", static_cast<std::uint64_t>(std::round(mib)));
}

}  // namespace bm::system
