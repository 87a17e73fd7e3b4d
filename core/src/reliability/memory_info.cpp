/*
 * Turns the kernel's memory and pressure texts into one record of totals, usage and a pressure
 * word. The parsing works on text passed in, and only the last function touches /proc. Lines that
 * don't parse are skipped, so missing figures fall back to defaults instead of failing the call.
 */
#include "reliability/memory_info.h"

#include <charconv>
#include <cstdlib>
#include <map>

#include "system/posix.h"

namespace bm::reliability {
namespace {

std::string_view next_line(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  // The last line may lack a newline; the rest then becomes empty, which ends the callers' loops.
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

// "MemTotal:       16384 kB" -> bytes.
std::map<std::string, std::uint64_t, std::less<>> meminfo_fields(std::string_view text) {
  std::map<std::string, std::uint64_t, std::less<>> out;
  while (!text.empty()) {
    std::string_view line = next_line(text);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    size_t start = value.find_first_not_of(' ');
    if (start == std::string_view::npos) continue;
    value.remove_prefix(start);
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc()) continue;
    bool kb = std::string_view(end, value.data() + value.size()).find("kB") != std::string_view::npos;
    // A repeated field keeps its first value, because emplace doesn't overwrite. 16384 kB becomes
    // 16777216, while a number without the unit is kept as it is.
    out.emplace(std::string(line.substr(0, colon)), kb ? number * 1024 : number);
  }
  return out;
}

// The avg10 figure of the "some" or "full" line, when present.
std::optional<double> avg10(std::string_view text, std::string_view kind) {
  while (!text.empty()) {
    std::string_view line = next_line(text);
    // The space after the kind is required, so a longer word that merely begins with it doesn't
    // match.
    if (!line.starts_with(kind) || line.size() <= kind.size() || line[kind.size()] != ' ') continue;
    size_t at = line.find("avg10=");
    if (at == std::string_view::npos) return std::nullopt;
    // For "some avg10=1.25 avg60=0.50" this cuts out "1.25". The copy gives strtod the terminating
    // null that a view lacks.
    std::string number(line.substr(at + 6, line.find(' ', at) - (at + 6)));
    char* end = nullptr;
    double value = std::strtod(number.c_str(), &end);
    if (end == number.c_str()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::string pressure_word(std::string_view pressure) {
  auto full = avg10(pressure, "full");
  auto some = avg10(pressure, "some");
  // Full stalls are judged first and by lower limits: full 3 with some 5 is a warning, full 10 is
  // critical whatever some says. A missing figure never raises the level.
  if (full && *full >= 10) return "critical";
  if ((some && *some >= 25) || (full && *full >= 2)) return "warning";
  return "normal";
}

MemoryInfo memory_info_from(std::optional<std::string_view> meminfo, std::optional<std::string_view> pressure) {
  MemoryInfo info;
  // Without meminfo the pressure text is ignored too and the defaults are returned.
  if (!meminfo) return info;
  auto fields = meminfo_fields(*meminfo);
  auto get = [&](std::string_view key) -> std::optional<std::uint64_t> {
    auto it = fields.find(key);
    if (it == fields.end()) return std::nullopt;
    return it->second;
  };
  info.total = get("MemTotal").value_or(0);
  std::uint64_t available = get("MemAvailable").value_or(0);
  // The values are unsigned, so a larger available figure would wrap round to a huge usage; it
  // counts as 0 instead.
  info.used = available > info.total ? 0 : info.total - available;
  if (auto swap_total = get("SwapTotal"), swap_free = get("SwapFree"); swap_total && swap_free)
    info.swap_used = *swap_free > *swap_total ? 0 : *swap_total - *swap_free;
  info.pressure = pressure ? pressure_word(*pressure) : "normal";
  return info;
}

MemoryInfo read_memory_info() {
  auto meminfo = system::posix::read_file("/proc/meminfo");
  auto pressure = system::posix::read_file("/proc/pressure/memory");
  // These views borrow from the two strings above, which must outlive the call below.
  std::optional<std::string_view> meminfo_text, pressure_text;
  if (meminfo) meminfo_text = *meminfo;
  if (pressure) pressure_text = *pressure;
  return memory_info_from(meminfo_text, pressure_text);
}

}  // namespace bm::reliability
