// The numbers at the foot of the window's sidebar: today's landings, merges and workflow
// runs, the day streak, the totals, and the program's memory and processor use.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mission/after_merge/landing_records.h"
#include "system/json.h"
#include "system/memory_info.h"
#include "system/process_usage.h"

namespace bm::mission {

struct SidebarFoot {
  std::uint64_t missions = 0;
  std::uint64_t merged = 0;
  std::uint64_t workflows = 0;
  std::uint64_t streak = 0;
  std::uint64_t mission_total = 0;
  std::uint64_t workflow_total = 0;
  std::uint64_t merge_total = 0;
  std::uint64_t minutes_today = 0;
  std::uint64_t memory = 0;
  std::optional<std::pair<std::string, std::uint64_t>> largest;
  std::string memory_alarm = "none";
  std::optional<double> cpu;
  bool operator==(const SidebarFoot&) const = default;
};

// The foot for `today` ("%Y-%m-%d") from readings already taken.
SidebarFoot side_foot_from(const MomentumRecord& momentum, std::string_view today,
                           const system::ProcessSnapshot& processes, std::optional<double> cpu,
                           const system::MemoryInfo& machine);
// Reads the data folder's momentum record and the machine now. Never fails.
SidebarFoot side_foot_numbers(const std::filesystem::path& data);
// "critical" or "warning" from the machine's pressure, else "heavy" when the program holds
// at least 30 % of the memory, else "none".
std::string memory_alarm_word(const system::MemoryInfo& machine, std::uint64_t program_memory);
// Tenths, halves away from zero.
double one_decimal(double value);

// The window's form, keys in their fixed order.
Json side_foot_json(const SidebarFoot& foot);

}  // namespace bm::mission
