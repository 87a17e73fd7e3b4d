#pragma once
#include "tools/hub_tools.h"

namespace bm::mcp {

// doc_list, doc_read, doc_move and doc_comment over the project's notes (doc_files.h).
ToolReply doc_list(const HubCall& call, const Json& arguments);
ToolReply doc_read(const HubCall& call, const Json& arguments);
ToolReply doc_move(const HubCall& call, const Json& arguments, const ToolCallContext& context);
ToolReply doc_comment(const HubCall& call, const Json& arguments, const ToolCallContext& context);

}  // namespace bm::mcp
