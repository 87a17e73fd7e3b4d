/*
 * Reads the `leftWork` marker of a failed step; other states, or no marker, give nothing.
 */
#include "mission/left_work.h"

namespace bm::mission {

std::optional<Found> left_work_state(const workflow::StepResult& result) {
  if (result.state != "failed") return std::nullopt;
  const Json* marker = result.extra.find("leftWork");
  if (!marker) return std::nullopt;
  return found_from_json(*marker);
}

}  // namespace bm::mission
