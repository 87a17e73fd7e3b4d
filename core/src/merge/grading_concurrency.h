#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace bm::merge {

// What the machine looks like to the grading scheduler.
struct GradingReading {
  std::int32_t processors = 1;
  std::optional<double> load_average;  // 1-minute
  std::string pressure;                // the memory reading's pressure word
};

struct GradingChoice {
  std::uint32_t answer = 1;         // gradings that may run at once, at least 1
  std::uint32_t default_count = 1;  // what the processors alone allow
  std::string load_text;            // load per processor, "{:.2f}", or "unknown"
  std::string pressure_text;        // "normal", "warning" or "critical"
};

// How many gradings may run at once on this machine now; a scale-down is logged,
// identical ones at most once a minute. Never fails.
std::uint32_t grading_concurrency();

// The choice for one reading.
GradingChoice choose_grading_concurrency(const GradingReading& reading);
}  // namespace bm::merge
