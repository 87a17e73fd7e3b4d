#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "hub/mission_record.h"
#include "mission/board/issue_start_plan.h"
#include "mission/hub_context.h"

namespace bm::mission {

// An active mission whose worktree exists and that waits on nothing: not waiting,
// merged or aborted, not failed to start, not held for a usage limit.
bool mission_in_progress(const hub::Mission& mission);

// Hands the mission to a new agent session: reads it afresh, drops the nudge marks,
// gives it a new agent label (on `engine` when given) and answers the new session's
// start, told to take over where the old one stopped. None when the mission is no
// longer in progress.
[[nodiscard]] std::expected<std::optional<IssueStartPlan>, std::string> hand_on_mission(
    const Hub& hub, std::int64_t mission_id, std::string_view author, const std::optional<std::string>& engine);

}  // namespace bm::mission
