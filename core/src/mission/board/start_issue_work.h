#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <optional>

#include "hub/mission_record.h"
#include "mission/board/issue_start_plan.h"
#include "mission/hub_context.h"
#include "system/wait_detail.h"

namespace bm::mission {

// Hands one board issue to an agent: checks the issue, finds or makes its mission,
// records the engine and effort, opens the worktree, comments on the issue as `by` and
// returns the start order. An issue in review is handed over to be reviewed; no
// mission is touched for it.
[[nodiscard]] std::expected<IssueStartPlan, std::string> start_issue_work(const Hub& hub, std::int64_t issue_number,
                                                            std::string_view agent, std::string_view effort,
                                                            std::string_view by);

// Puts a board issue's mission in the start queue without starting it, held for the
// start gate's wait (`wait_kind` "place" or "memory"): reuses the issue's mission while
// it has no folder, else makes one from the issue. Gives the saved mission.
[[nodiscard]] std::expected<hub::Mission, std::string> queue_issue_mission(const Hub& hub, std::int64_t issue_number,
                                                        std::string_view agent, std::string_view effort,
                                                        std::string_view by, std::string_view wait_kind,
                                                        const std::optional<system::WaitDetail>& detail);

}  // namespace bm::mission
