#pragma once
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "store/store_json.h"
#include "store/store_scan.h"

namespace bm::mcp {

// Filtered views of a hub's issues. Each scans the folder with partial reads and reads
// whole objects only for the issues that pass.

// Live issues whose `mission` is the number, by id.
std::vector<Json> issues_of_mission(const HubContext& ctx, std::int64_t mission);
// Live suggested to-do tickets waiting for the user, by id.
std::vector<Json> list_suggested_issues(const HubContext& ctx);
// Live to-do issues the agent may take, in the order to take them.
std::vector<IssueSummary> take_queue(const HubContext& ctx, std::string_view agent);
// Missions that archived issues name.
std::set<std::int64_t> archived_issue_missions(const HubContext& ctx);
// Archived issues, newest `updated` first.
std::vector<IssueBrief> archived_issue_briefs(const HubContext& ctx);

}  // namespace bm::mcp
