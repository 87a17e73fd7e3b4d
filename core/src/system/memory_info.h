// The program's one reading of the machine's memory.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bm::system {

// All sizes in bytes.
struct MemoryInfo {
  std::uint64_t total = 0;                 // 0 when /proc/meminfo could not be read
  std::uint64_t used = 0;                  // total minus available
  std::string pressure = "normal";         // "normal", "warning" or "critical"
  std::optional<std::uint64_t> swap_used;  // present whenever /proc/meminfo was read
  bool operator==(const MemoryInfo&) const = default;
};

// Reads /proc/meminfo and /proc/pressure/memory. Never fails; keeps no state.
MemoryInfo current_memory_info();
// The same from the two files' texts (none: the file could not be read; an absent
// pressure text counts as normal).
MemoryInfo memory_info_from(std::optional<std::string_view> meminfo, std::optional<std::string_view> pressure);
// "critical" when full avg10 >= 10, "warning" when some avg10 >= 25 or full avg10 >= 2.
std::string pressure_word(std::string_view pressure);
// A /proc/meminfo value in bytes; 0 when no line gives the key.
std::uint64_t meminfo_value(std::string_view meminfo, std::string_view key);
// The avg10 figure of the "some" or "full" line; 0 when there is none.
double pressure_avg10(std::string_view pressure, std::string_view line_name);

}  // namespace bm::system
