#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hub/channel_messages.h"
#include "tools/hub_tools.h"
#include "system/json.h"

namespace bm::mcp {

// A message id argument: a number, or decimal text with an optional sign; none when
// missing, null or blank text.
[[nodiscard]] std::expected<std::optional<std::int64_t>, std::string> parse_message_id(const Json* value);
// The answer buttons of a post: none when missing, null or an empty list.
[[nodiscard]] std::expected<std::optional<std::vector<std::string>>, std::string> parse_choices(const Json* value);

// What the poster of a reply is told about messages of its thread it has not seen;
// empty when it saw them all.
std::string thread_warning(const std::vector<hub::ChannelMessage>& newer, std::uint64_t reply_to,
                           const std::set<std::uint64_t>* seen);

// One message as message_read shows it, with the mission and issue started from it.
std::string message_line(const hub::ChannelMessage& message, const Json& link);

ToolReply message_read(const HubCall& call, const Json& arguments, const ToolCallContext& context);
ToolReply message_post(const HubCall& call, const Json& arguments, const ToolCallContext& context);
ToolReply message_withdraw(const HubCall& call, const Json& arguments, const ToolCallContext& context);

}  // namespace bm::mcp
