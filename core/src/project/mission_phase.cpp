/*
 * Reduces a mission's stored facts to one phase by trying rules in a fixed order, the first match
 * winning. The overload for a whole record gathers the facts, reads an absent flag as false and
 * leaves the decision to the other overload.
 */
#include "project/mission_phase.h"

#include "hub/mission_line.h"

namespace bm::project {

std::string_view mission_phase_text(MissionPhase phase) {
  switch (phase) {
    case MissionPhase::notStarted:
      return "notStarted";
    case MissionPhase::working:
      return "working";
    case MissionPhase::paused:
      return "paused";
    case MissionPhase::onHold:
      return "onHold";
    case MissionPhase::waiting:
      return "waiting";
    case MissionPhase::conflict:
      return "conflict";
    case MissionPhase::merged:
      return "merged";
  }
  return "notStarted";
}

MissionPhase mission_phase(const PhaseFacts& facts) {
  // Order matters: a merged mission still flagged paused shows as merged, and a paused one with a
  // conflict shows as paused.
  if (facts.status == "merged") return MissionPhase::merged;
  if (facts.paused) return MissionPhase::paused;
  if (facts.status == "waiting") return MissionPhase::onHold;
  if (facts.conflict) return MissionPhase::conflict;
  if (facts.in_merge_line) return MissionPhase::waiting;
  if (facts.work_begun) return MissionPhase::working;
  return MissionPhase::notStarted;
}

MissionPhase mission_phase(const hub::Mission& m) {
  return mission_phase(PhaseFacts{m.status, m.paused.value_or(false), m.conflict.value_or(false),
                                  hub::mission_in_merge_line(m), m.directory.has_value()});
}

}  // namespace bm::project
