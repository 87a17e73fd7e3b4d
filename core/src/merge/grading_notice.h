#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace bm::merge {

// What the last grading scale-down note said and how many identical ones were held
// back since. The caller keeps one per process, under its own mutex.
struct GradingNoticeState {
  struct Figures {
    std::uint32_t chosen = 0;
    std::uint32_t default_count = 0;
    std::string pressure;
    bool operator==(const Figures&) const = default;
  };
  std::optional<Figures> last;
  std::chrono::steady_clock::time_point noted_at{};
  std::uint32_t suppressed = 0;
  std::chrono::seconds window{60};
};

// The note to log for a scale-down, or nothing: nothing when not scaled down, and
// at most one note a minute while the figures stay the same.
std::optional<std::string> grading_concurrency_notice(GradingNoticeState& state, std::uint32_t chosen,
                                                      std::uint32_t default_count, const std::string& load_text,
                                                      const std::string& pressure_text,
                                                      std::chrono::steady_clock::time_point now);

}  // namespace bm::merge
