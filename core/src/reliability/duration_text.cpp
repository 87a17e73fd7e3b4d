/*
 * Turns durations into text in two ways, one cut to whole units and one exact.
 */
#include "reliability/duration_text.h"

#include <fmt/format.h>

namespace bm::reliability {

std::string short_duration_text(std::uint64_t seconds) {
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m{:02}s", seconds / 60, seconds % 60);
  // Seconds are dropped, not rounded: 7559 gives "2h05m".
  return fmt::format("{}h{:02}m", seconds / 3600, seconds % 3600 / 60);
}

std::string exact_duration_text(std::chrono::nanoseconds duration) {
  // Integer arithmetic throughout: a double would print 0.1s as 0.1000000000000000055s.
  std::uint64_t ns = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  struct Unit {
    std::uint64_t size;
    int digits;
    const char* suffix;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}, {1, 0, "ns"}};
  for (const Unit& unit : kUnits) {
    // The unit of size 1 is never skipped, so 0 comes out as "0ns".
    if (ns < unit.size && unit.size != 1) continue;
    std::string text = fmt::format("{}", ns / unit.size);
    if (std::uint64_t rest = ns % unit.size; rest != 0) {
      // Padding keeps the leading zeros: 1050000000 ns leaves 50000000, written as "050000000" and
      // stripped to "05", which gives "1.05s".
      std::string fraction = fmt::format("{:0{}}", rest, unit.digits);
      fraction.erase(fraction.find_last_not_of('0') + 1);
      text += "." + fraction;
    }
    return text + unit.suffix;
  }
  return "0ns";
}

}  // namespace bm::reliability
