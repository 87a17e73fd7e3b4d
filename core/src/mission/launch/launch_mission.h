#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "hub/mission_record.h"
#include "mission/board/issue_start_plan.h"
#include "mission/hub_context.h"

namespace bm::mission {

inline constexpr std::string_view kLaunchBusyPrefix = "launch-busy:";

// "launch-busy: This mission is already being started." in the interface language.
std::string launch_busy_error();

// Turns a stored mission into a start order: start claim, engine (going back to the one
// that hit its limit, or standing in for a limited one), effort, agent label, board
// issue, working folder and start marks; the issue moves to "doing". The requester label
// authors an issue the launch has to create.
[[nodiscard]] std::expected<std::pair<hub::Mission, IssueStartPlan>, std::string> launch_mission(const Hub& hub, std::int64_t mission_id,
                                                                              std::string_view requester,
                                                                              std::string_view agent_path);
[[nodiscard]] std::expected<std::pair<hub::Mission, IssueStartPlan>, std::string> launch_mission_on_agent_path(
    const Hub& hub, std::int64_t mission_id, std::string_view requester);

// The test the queued-mission step applies before launching a queued mission.
bool queued_mission_ready(const hub::Mission& mission, const std::filesystem::path& hub_folder);

}  // namespace bm::mission
