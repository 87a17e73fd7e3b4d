#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hub/mission_record.h"
#include "merge/merge_line_state.h"
#include "merge/send_back.h"
#include "mission/hub_context.h"

namespace bm::merge {

struct PreparedBase {
  std::string base_head;  // empty when the mission has no base branch
};
using PreparedGrading = std::variant<PreparedBase, GradingOutcome>;

// Brings a finished mission's worktree to a gradable state under the project gate and
// the merge lock: stale git state aborted, remaining work committed, the base taken in
// with conflicts settled, passes carried across a base change that cannot touch them.
PreparedGrading prepare_grading(const mission::Hub& hub, std::int64_t mission, const std::filesystem::path& worktree,
                                const std::string& base_branch, const LadderServices& services);

// Records the files settled by themselves when the base was taken in (none removes it).
void record_auto_settled(const mission::Hub& hub, std::int64_t mission, const std::string& base_branch,
                         const std::vector<std::string>& files);

std::string commit_failure_text(std::string_view error);

// Whether the mission can be graded now: running, finished, not aborted, not stuck, its
// worktree present, and not blocked unless its blocked retry is due.
bool ready_for_grading(const hub::Mission& mission);

// A blocked mission whose pause since `blockedAt` has passed (20 s doubled per try, 180 s
// from the fifth); due at once without `blockedAt`. Times in mission seconds.
bool blocked_retry_due(const hub::Mission& mission, double now);

}  // namespace bm::merge
