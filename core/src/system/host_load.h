#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "system/wait_detail.h"
#include "system/memory_info.h"

namespace bm::system {

enum class MemoryPressure { normal, warning, critical };

// One reading of the host, as the mission start policy sees it.
struct HostStatus {
  std::optional<double> load_per_cpu;  // 1-minute load average per usable processor
  std::uint64_t total_memory = 0;      // bytes
  std::uint64_t available_memory = 0;  // bytes
  std::int32_t cores = 1;              // processors this process may use, at least 1
  MemoryPressure pressure = MemoryPressure::normal;
};

// A place wait (CPU, core limit, queue) or a memory wait (pressure, memory cap, low memory).
enum class WaitKind { place, memory };

struct Wait {
  WaitKind kind = WaitKind::place;
  WaitDetail detail;
  bool operator==(const Wait&) const = default;
};

inline constexpr std::uint64_t kGiB = 1'073'741'824;
inline constexpr std::uint64_t kMissionMemory = 2 * kGiB;
inline constexpr std::uint64_t kKeptFreeMemory = 2 * kGiB;
inline constexpr std::uint64_t kSystemMemory = 4 * kGiB;
inline constexpr double kCpuLimit = 2.0;

// Reads the real machine: memory, usable processors and the load average.
HostStatus read_host_status();
// The status for these readings; an unreadable memory (total 0) is taken as 64 GiB
// with normal pressure, and logged.
HostStatus host_status_from(const MemoryInfo& memory, std::int32_t cores,
                            std::optional<double> load_average);

// How many missions may start now (zero or less: none).
std::int32_t free_places(const HostStatus& status, std::int32_t at_work, std::int32_t settling);
// Nothing when a mission may start, else why it waits.
std::optional<Wait> wait_detail_for(const HostStatus& status, std::int32_t at_work, std::int32_t settling);
// The same decision as one sentence for the app log.
std::optional<std::string> wait_reason_text(const HostStatus& status, std::int32_t at_work, std::int32_t settling);

// "1.5GB" from 1000 MiB up, else whole "MB".
std::string memory_size_text(std::uint64_t bytes);
// The processors this process may use; 1 when that cannot be learned.
std::int32_t usable_processors();
// The 1-minute load average, when the system gives one.
std::optional<double> load_average_1m();

}  // namespace bm::system
