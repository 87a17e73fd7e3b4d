#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "merge/merge_line_state.h"
#include "merge/send_back.h"
#include "mission/hub_context.h"

namespace bm::merge {

// Puts the grading off to the next round for a passing reason ("git", "lock", "infra",
// "regrade" or another kind), counting the run of one kind; the third in a row escalates.
GradingOutcome defer_grading(const mission::Hub& hub, std::int64_t mission, std::string_view kind,
                             std::string_view detail, const LadderServices& services);

// Shows the project's merge lock holder as what the mission waits for, or nothing.
void wait_on_merge_lock(const mission::Hub& hub, std::int64_t mission);

// Sends the mission back because its worktree changed after it was graded.
GradingOutcome send_back_worktree_changed(const mission::Hub& hub, std::int64_t mission, std::string_view detail,
                                          const LadderServices& services);

// Sends the mission back with the files that clash with its base.
GradingOutcome send_back_base_clash(const mission::Hub& hub, std::int64_t mission, std::string_view base,
                                    const std::vector<std::string>& files, const LadderServices& services);

}  // namespace bm::merge
