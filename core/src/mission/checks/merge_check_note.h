#pragma once

#include <optional>
#include <string>

#include "hub/mission_record.h"
#include "mission/hub_context.h"

namespace bm::mission {

// For an unfinished mission whose worktree's merge check failed in both of its runs at
// the worktree's current commit (the gate's `bm-gate-repeat.json`): what failed, its
// cause and how to fix it. None otherwise.
std::optional<std::string> merge_check_note(const mission::Hub& hub, const hub::Mission& mission);

}  // namespace bm::mission
