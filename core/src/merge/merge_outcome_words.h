// What a merge attempt made from outside the autopilot's rounds (the window's merge
// commands) leaves for the mission's agent.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "merge/merge_pipeline.h"
#include "mission/hub_context.h"
#include "mission/merging/merge_outcome.h"

namespace bm::merge {

// Takes a clash with the base or a failed merged-tree check through the send-back
// ladder (which records it on the mission) and gives the words its agent must be told;
// a merge, running checks and refusals give none and change nothing.
std::optional<std::string> merge_outcome_words(const mission::Hub& hub, std::int64_t mission,
                                               const mission::MergeOutcome& outcome,
                                               const LadderServices& services = default_ladder_services());

}  // namespace bm::merge
