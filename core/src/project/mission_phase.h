// The phase a mission shows in the sidebar and the window, from a few of its facts.
#pragma once
#include <string_view>

#include "hub/mission_record.h"

namespace bm::project {

enum class MissionPhase { notStarted, working, paused, onHold, waiting, conflict, merged };
std::string_view mission_phase_text(MissionPhase phase);

// What decides a mission's phase, in the order the rules look at it.
struct PhaseFacts {
  std::string_view status;  // the stored status
  bool paused = false;
  bool conflict = false;
  bool in_merge_line = false;  // running, finished, not stuck, not blocked, with a branch
  bool work_begun = false;     // it has its worktree
};
// The first rule that holds: merged, paused, on hold (status "waiting"), conflict,
// waiting to merge, working, not started.
MissionPhase mission_phase(const PhaseFacts& facts);
MissionPhase mission_phase(const hub::Mission& mission);

}  // namespace bm::project
