#pragma once
#include "hub/issue_record.h"
#include "hub/mission_record.h"

namespace bm::hub {

// Keeps a mission in step with its issue's wait: paused while the issue waits, back to
// its former status when the issue leaves waiting. No issue counts as one not waiting.
void sync_wait_with_issue(Mission& mission, const hub::Issue* issue);
void sync_mission_wait(Mission& mission, const hub::Issue& issue);

// Running, and neither paused, stopped nor held.
bool mission_running_now(const Mission& mission);

// The engine the mission runs on: its `engine` text, else "claude".
std::string mission_engine(const Mission& mission);

}  // namespace bm::hub
