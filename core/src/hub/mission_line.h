#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "hub/mission_record.h"

namespace bm::hub {

// Running, not paused, finished, not blocked, not stuck and on a branch: waiting its
// turn to be merged.
bool mission_in_merge_line(const Mission& mission);

// A finished mission whose merge was blocked exactly once while its worktree is still in
// place; its first block is not announced.
bool blocked_once_in_line(const Mission& mission);

// "<baseDirectory>|<baseBranch>", each empty when absent.
std::string base_key(const Mission& mission);

// Whether a stands before b in the merge line: by base key, then by the caller's rank.
// Both ids must be in the table.
bool merge_line_order(const std::map<std::int64_t, std::int64_t>& ranks, const Mission& a, const Mission& b);

}  // namespace bm::hub
