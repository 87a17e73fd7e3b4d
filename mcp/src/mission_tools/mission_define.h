#pragma once
#include <cstdint>

#include "tools/hub_tools.h"
#include "store/store_json.h"

namespace bm::mcp {

// Writes the session's `unattended` mark when the caller works in the mission's own
// worktree, so approvals asked for under bypassed permissions are turned down.
void mark_session_unattended(const Json& mission, std::int64_t number, const ToolCallContext& context);

// Records a mission's completion criteria, or replaces the check of one of them.
ToolReply mission_define(const HubCall& call, const Json& arguments, const ToolCallContext& context);

}  // namespace bm::mcp
