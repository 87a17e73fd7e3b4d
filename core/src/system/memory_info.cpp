/*
 * Turns the texts of two /proc files into one MemoryInfo. current_memory_info reads them and
 * passes views to memory_info_from, which looks up each figure by name; each lookup scans its text
 * again from the top, so line order does not matter. What cannot be read falls back to 0 or
 * "normal" instead of an error.
 */
#include "system/memory_info.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "system/posix.h"
#include "system/text.h"

namespace bm::system {
namespace {

// `full` decides first: 12 is critical whatever `some` is, while 1.5 with `some` at 30 is only a
// warning.
std::string pressure_level(double some, double full) {
  if (full >= 10.0) return "critical";
  if (full >= 2.0 || some >= 25.0) return "warning";
  return "normal";
}

}  // namespace

std::uint64_t meminfo_value(std::string_view meminfo, std::string_view key) {
  // The colon makes the whole key match, so a longer key that begins the same way is not taken for
  // it.
  std::string prefix = std::string(key) + ":";
  while (!meminfo.empty()) {
    std::string_view line = next_line(meminfo);
    if (!line.starts_with(prefix)) continue;
    std::string_view rest = line.substr(prefix.size());
    auto value = system::parse_plus_unsigned<std::uint64_t>(next_word(rest));
    if (!value) continue;
    // The figure counts units of 1024 bytes: 16384 gives 16777216. One too large to multiply is
    // held at the maximum instead of wrapping.
    return *value > UINT64_MAX / 1024 ? UINT64_MAX : *value * 1024;
  }
  return 0;
}

double pressure_avg10(std::string_view pressure, std::string_view line_name) {
  while (!pressure.empty()) {
    std::string_view line = next_line(pressure);
    // Four characters are compared, which fits both "some" and "full"; a name of another length
    // would match no full-length line.
    if (line.substr(0, 4) != line_name) continue;
    for (std::string_view word = next_word(line); !word.empty(); word = next_word(line)) {
      if (!word.starts_with("avg10=")) continue;
      std::string_view number = word.substr(6);
      double value = 0;
      auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
      // The whole word after "avg10=" must be a number; "1.5x" is passed over.
      if (error == std::errc() && end == number.data() + number.size() && !number.empty()) return value;
    }
    return 0.0;
  }
  return 0.0;
}

std::string pressure_word(std::string_view pressure) {
  return pressure_level(pressure_avg10(pressure, "some"), pressure_avg10(pressure, "full"));
}

MemoryInfo memory_info_from(std::optional<std::string_view> meminfo, std::optional<std::string_view> pressure) {
  MemoryInfo info;
  if (!meminfo) return info;
  info.total = meminfo_value(*meminfo, "MemTotal");
  std::uint64_t available = meminfo_value(*meminfo, "MemAvailable");
  // The subtraction is unsigned, so an available figure above the total must give 0 or it would
  // wrap to a huge use.
  info.used = available > info.total ? 0 : info.total - available;
  if (pressure) info.pressure = pressure_word(*pressure);
  std::uint64_t swap_total = meminfo_value(*meminfo, "SwapTotal");
  std::uint64_t swap_free = meminfo_value(*meminfo, "SwapFree");
  info.swap_used = swap_free > swap_total ? 0 : swap_total - swap_free;
  return info;
}

MemoryInfo current_memory_info() {
  auto meminfo = posix::read_file("/proc/meminfo");
  auto pressure = posix::read_file("/proc/pressure/memory");
  std::optional<std::string_view> meminfo_text, pressure_text;
  // The views borrow from the two strings above, which live until the return.
  if (meminfo) meminfo_text = *meminfo;
  if (pressure) pressure_text = *pressure;
  return memory_info_from(meminfo_text, pressure_text);
}

}  // namespace bm::system
