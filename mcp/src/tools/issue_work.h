#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "tools/hub_tools.h"

namespace bm::mcp {

// The board tools with which an agent takes work and moves it along.
ToolReply issue_take(const HubCall& call, const Json& arguments, const ToolCallContext& context);
ToolReply issue_update(const HubCall& call, const Json& arguments, const ToolCallContext& context);

// A due day argument: nothing when `due` is missing, an empty value to take the day
// away, else the day's local midnight as a hub time stamp.
struct DueChange {
  bool given = false;
  std::optional<double> day;
};
[[nodiscard]] std::expected<DueChange, std::string> parse_due_arg(const Json& arguments);

}  // namespace bm::mcp
