#pragma once
#include <filesystem>
#include <optional>

#include "tools/hub_tools.h"

namespace bm::mcp {

// The user's "career" project beside this hub, unless this hub is it.
std::optional<std::filesystem::path> find_career_hub(const std::filesystem::path& hub);

// Creates, replaces, renames or files a project document.
ToolReply doc_write(const HubCall& call, const Json& arguments, const ToolCallContext& context);

}  // namespace bm::mcp
