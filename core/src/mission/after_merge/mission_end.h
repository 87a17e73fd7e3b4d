#pragma once
#include "hub/mission_record.h"
#include "mission/hub_context.h"

namespace bm::mission {

// What runs once a mission's work has landed (`merged`: into its base branch; false for
// a pull request or a pushed branch): the follow-up ticket of a partial abort, exactly
// once; then the suggestions, the momentum and impact counts and, for a merge, the
// celebration. Nothing here fails its caller; `mission` is not changed.
void record_mission_end(const Hub& hub, const hub::Mission& mission, bool merged);

}  // namespace bm::mission
