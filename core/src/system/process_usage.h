// How much memory and processor time the program's own processes take right now.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::system {

struct ProcessSnapshot {
  std::vector<std::int32_t> pids;
  std::optional<std::pair<std::string, std::uint64_t>> largest;  // name and resident bytes
  std::uint64_t memory = 0;                                      // bytes of them all
};

// The program's process tree and its sessions' trees (`depth` 1: every process once).
// Never fails; processes that cannot be read are left out.
ProcessSnapshot process_snapshot(const std::filesystem::path& data_folder, int depth);

// Processor use of these processes in percent (100 per busy processor) since the
// previous call; the first call measures over a short wait of its own. None when no
// process could be read or no time passed.
std::optional<double> app_cpu_percent(const std::vector<std::int32_t>& pids);

// User plus system clock ticks and the start time (ticks after boot) from the text of
// /proc/<pid>/stat; none for a text that does not read.
std::optional<std::pair<std::uint64_t, std::uint64_t>> stat_ticks(std::string_view stat);

// The share of processor time between two readings: ticks by `pid` at each, and the
// seconds between them.
struct CpuSample {
  double at = 0;  // monotonic seconds
  double uptime = 0;
  std::vector<std::pair<std::int32_t, std::pair<std::uint64_t, std::uint64_t>>> ticks;  // pid, (used, started)
};
std::optional<double> cpu_percent_between(const CpuSample& before, const CpuSample& after, long ticks_per_second);

}  // namespace bm::system
