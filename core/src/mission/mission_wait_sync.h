#pragma once
#include "hub/issue_record.h"
#include "mission/mission_record.h"

namespace bm::mission {

// Keeps a mission in step with its issue's wait: paused while the issue waits, back to
// its former status when the issue leaves waiting.
void sync_mission_wait(Mission& mission, const hub::Issue& issue);

// Running, and neither paused, stopped nor held.
bool mission_running_now(const Mission& mission);

}  // namespace bm::mission
