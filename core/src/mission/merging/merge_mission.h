#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hub/mission_record.h"
#include "mission/hub_context.h"
#include "mission/merging/merge_outcome.h"

namespace bm::mission {

// Merges one finished mission into its base branch in the base checkout, under the
// project's merge lock. Every refusal is written on the mission first (deferred, blocked,
// sent back to grading, handed to its agent). `after_merge` runs once, only when the
// merge landed and stood its merged-tree check, after the lock was released.
MergeOutcome merge_one_mission(const Hub& hub, std::int64_t mission_id, const std::function<void()>& after_merge);

// The mission's grading run while it is alive: its pending criteria, start and size.
struct LiveGrading {
  std::vector<std::int64_t> pending;
  double since = 0;
  std::int64_t total = 0;
};
std::optional<LiveGrading> live_grading_of(const hub::Mission& mission);

// "\ncriterion <id> (<check>)" for each pending id that names a criterion.
std::vector<std::string> pending_check_names(const std::vector<std::int64_t>& pending,
                                             const std::vector<hub::Criterion>& criteria);

// "[KEY] Merge mission <id>: <title>" with the first acceptable candidate as the title.
std::string merge_commit_message(const std::optional<std::string>& ticket, std::int64_t mission_id,
                                 const std::vector<std::string>& candidates);

}  // namespace bm::mission
