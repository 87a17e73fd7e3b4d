#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bm::system {

// One reading of the machine's memory, as the program's one memory snapshot gives it.
struct MemoryInfo {
  std::uint64_t total = 0;                 // bytes; 0 when /proc/meminfo could not be read
  std::uint64_t used = 0;                  // total minus available, bytes
  std::string pressure = "normal";         // "normal", "warning" or "critical"
  std::optional<std::uint64_t> swap_used;  // bytes; present whenever /proc/meminfo was read
};

// Reads /proc/meminfo and /proc/pressure/memory. Never fails.
MemoryInfo current_memory_info();

// The same from the files' texts (an absent pressure text counts as normal).
MemoryInfo memory_info_from(std::optional<std::string_view> meminfo, std::optional<std::string_view> pressure);
// "critical" when full avg10 >= 10, "warning" when some avg10 >= 25 or full avg10 >= 2.
std::string pressure_word(std::string_view pressure);

}  // namespace bm::system
