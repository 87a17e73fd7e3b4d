#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "mission/hub_context.h"
#include "mission/issue_start_plan.h"

namespace bm::mission {

// Hands one board issue to an agent: checks the issue, finds or makes its mission,
// records the engine and effort, opens the worktree, comments on the issue as `by` and
// returns the start order. An issue in review is handed over to be reviewed; no
// mission is touched for it.
std::expected<IssueStartPlan, std::string> start_issue_work(const Hub& hub, std::int64_t issue_number,
                                                            std::string_view agent, std::string_view effort,
                                                            std::string_view by);

}  // namespace bm::mission
