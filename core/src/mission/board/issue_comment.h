#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mission/board/issue_start_plan.h"
#include "mission/hub_context.h"

namespace bm::mission {

// Where a comment the user just stored on an issue goes: nowhere more (it stays a note,
// or waits for the issue's first start), or to an agent through the start order it
// returns. An issue being worked on without a mission moves to "doing" under the
// engine that takes the comment; a finished mission is taken back from the merge.
[[nodiscard]] std::expected<std::optional<IssueStartPlan>, std::string> route_issue_comment(const Hub& hub,
                                                                              std::int64_t issue_number,
                                                                              std::string_view comment);

}  // namespace bm::mission
