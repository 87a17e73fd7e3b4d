// Giving a finished mission's checkout back: its sessions ended, its folder parked in
// the pool or removed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mission/hub_context.h"

namespace bm::mission {

// Closes the sessions working inside the folder (never the project's main checkout)
// and the mission's own session, logging what was ended.
void end_mission_sessions(const Hub& hub, std::int64_t mission, const std::optional<std::string>& agent,
                          const std::optional<std::filesystem::path>& folder, std::string_view reason);

// A pool slot is parked for the next mission; any other worktree is removed by git, or
// deleted when git refuses. Never fails; every outcome is logged.
void remove_mission_worktree(const Hub& hub, std::int64_t mission, const std::filesystem::path& folder);

}  // namespace bm::mission
