/*
 * Builds the event name only from a pair of differing ids that both appear in a fixed list, so
 * other text never gets into it: codex and grok give fallback.mission.codex.grok.
 */
#include "reliability/fallback_event.h"

#include <array>
#include <optional>

namespace bm::reliability {

std::optional<std::string> fallback_event_name(std::string_view from, std::string_view to) {
  static constexpr std::array<std::string_view, 5> kEngines = {"claude", "codex", "antigravity", "grok", "muse"};
  auto known = [](std::string_view id) {
    for (auto e : kEngines)
      if (e == id) return true;
    return false;
  };
  if (from == to || !known(from) || !known(to)) return std::nullopt;
  return "fallback.mission." + std::string(from) + "." + std::string(to);
}

}  // namespace bm::reliability
