// One mission's step on a grading-round thread, under a grading owner of its own: the
// merge autopilot's step run, then what a hung grading left behind settled (stale git
// state, marks a dying step wrote) and the mission graded again, kept merged or sent back.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "merge/merge_line_state.h"
#include "merge/send_back.h"
#include "mission/hub_context.h"

namespace bm::merge {

// The merge autopilot's own step for the mission: grading, then merging.
using MergeLineStep = std::function<GradingOutcome()>;

// Cuts before a hung mission goes back to its agent; the gradings before it are retries.
inline constexpr std::int64_t kHungRetries = 2;

// Deferred means graded again from the start next round; Hung means the round must stop.
GradingOutcome run_merge_line_step(const mission::Hub& hub, std::int64_t mission, const MergeLineStep& step,
                                   const LadderServices& services);

}  // namespace bm::merge
