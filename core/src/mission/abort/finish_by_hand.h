#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "hub/mission_record.h"
#include "mission/hub_context.h"

namespace bm::mission {

// The user declares the mission finished: it becomes running, finished and ungraded,
// loses every mark of an earlier attempt, gets "desktop" as its grader and is saved, so
// that the merge autopilot grades and merges it. Gives the saved mission.
[[nodiscard]] std::expected<hub::Mission, std::string> finish_mission_by_user(const Hub& hub, std::int64_t mission_id);

}  // namespace bm::mission
