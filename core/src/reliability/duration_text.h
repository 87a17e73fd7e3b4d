#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace bm::reliability {

// A short duration for log lines: "40s", "1m20s", "2h05m".
std::string short_duration_text(std::uint64_t seconds);

// A measured duration to the nanosecond in its largest unit that is not zero: seconds
// from one second on ("1.5s", "90s"), else "ms", "µs" or "ns", with the fraction and no
// trailing zeros ("2.25ms", "7ns", "0ns").
std::string exact_duration_text(std::chrono::nanoseconds duration);

}  // namespace bm::reliability
