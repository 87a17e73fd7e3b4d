#pragma once

#include "tools/hub_tools.h"

namespace bm::mcp {

// Keeps a one-line progress note on a mission, with its time, for the board card and the
// sidebar; it posts nothing and tells nobody.
ToolReply mission_progress(const HubCall& call, const Json& arguments, const ToolCallContext& context);

}  // namespace bm::mcp
