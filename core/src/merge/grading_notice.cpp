/*
 * Decides whether a scale-down of grading concurrency is worth a log line, and words it. The state
 * passed in carries the last figures, their time and the count of withheld repeats from call to
 * call.
 */
#include "merge/grading_notice.h"

#include <fmt/format.h>
#include <optional>

namespace bm::merge {

std::optional<std::string> grading_concurrency_notice(GradingNoticeState& state, std::uint32_t chosen,
                                                      std::uint32_t default_count, const std::string& load_text,
                                                      const std::string& pressure_text,
                                                      std::chrono::steady_clock::time_point now) {
  if (chosen >= default_count) {
    state.last.reset();
    state.suppressed = 0;
    return std::nullopt;
  }
  GradingNoticeState::Figures figures{chosen, default_count, pressure_text};
  // The load text is not among the figures, so a load that moves while the counts and the pressure
  // stay the same still counts as a repeat.
  if (state.last == figures) {
    if (now - state.noted_at < state.window) {
      ++state.suppressed;
      return std::nullopt;
    }
    std::string repeats;
    if (state.suppressed > 0)
      repeats = fmt::format("; {} identical repeat(s) suppressed in last {}s", state.suppressed, state.window.count());
    state.noted_at = now;
    state.suppressed = 0;
    return fmt::format("grading concurrency scaled down to {}/{} (load/CPU={}, memory pressure={}{})", chosen,
                       default_count, load_text, pressure_text, repeats);
  }
  std::string prior;
  // New figures are noted at once, even inside the window, and carry the count withheld for the
  // old ones.
  if (state.last && state.suppressed > 0) prior = fmt::format(" ({} prior repeat(s) suppressed)", state.suppressed);
  state.last = figures;
  state.noted_at = now;
  state.suppressed = 0;
  return fmt::format("grading concurrency scaled down to {}/{} (load/CPU={}, memory pressure={}){}", chosen,
                     default_count, load_text, pressure_text, prior);
}

}  // namespace bm::merge
