/*
 * Decides from the engines' health rows whether a pinned engine is kept, replaced or waited for,
 * and gives task kinds their text.
 */
#include "system/pinned_engine.h"

#include <array>

namespace bm::system {
namespace {

const EngineHealth* row_of(const std::vector<EngineHealth>& health, std::string_view name) {
  for (const auto& row : health)
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace

PinnedRoute route_pinned_engine(std::string_view pinned, const std::vector<std::string>& candidates,
                                const std::vector<EngineHealth>& health) {
  PinnedRoute route{std::string(pinned), std::string(pinned), std::nullopt, false, false};
  const EngineHealth* own = row_of(health, pinned);
  if (!own) return route;
  // The limit is tested before the outage, so a pin with both flags set can still be replaced.
  if (own->limited) {
    for (const auto& candidate : candidates) {
      if (candidate == pinned) continue;
      const EngineHealth* row = row_of(health, candidate);
      if (!row || row->limited || row->outage) continue;
      route.chosen = candidate;
      route.reason = "token_limit_reached";
      route.switched = true;
      return route;
    }
    route.reason = "token_limit_no_stand_in";
    route.waitingForRecovery = true;
    return route;
  }
  // An outage alone does not move the pin: the chosen name stays the pinned one.
  if (own->outage) {
    route.reason = "provider_outage_preserving_pin";
    route.waitingForRecovery = true;
  }
  return route;
}

std::string_view task_kind_text(TaskKind kind) {
  // An enumerator's value is its index here, so both must keep the same order and count; BugFix is
  // 1 and picks the second text.
  static constexpr std::array<std::string_view, 6> kTexts = {"CustomerInquiry", "BugFix", "Feature",
                                                             "Research",        "Review", "General"};
  return kTexts[static_cast<std::size_t>(kind)];
}

}  // namespace bm::system
