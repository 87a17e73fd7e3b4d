#pragma once

#include "hub/mission_record.h"

namespace bm::mission {

// Adds the repository's merge check (".brindlemor/merge-check.sh" of the mission's
// folder) as a criterion of a mission that has criteria and lacks it; true when added.
bool ensure_repo_merge_check_criterion(hub::Mission& mission);

}  // namespace bm::mission
