#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "hub/mission_record.h"
#include "mission/hub_context.h"

namespace bm::mission {

// Gives the mission its own worktree on a new branch (an idle pool slot, a new slot, or
// a plain `git worktree add`), records folder and branches on it and saves it. A second
// opener of the same mission waits for the first and then finds the folder open.
[[nodiscard]] std::expected<hub::Mission, std::string> open_mission_worktree(const mission::Hub& hub, std::int64_t mission_id);

}  // namespace bm::mission
