// The `bot_from_workflow` arm: a saved workflow that polls on its routine made to watch
// on its own, as its own trigger or as a bot that takes its work on.
#pragma once
#include <expected>
#include <string>

#include "bots/bot_tools.h"
#include "system/json.h"

namespace bm::mcp {

[[nodiscard]] std::expected<std::string, std::string> bot_from_workflow_answer(const Json& arguments,
                                                                               const BotToolContext& context,
                                                                               const BotLocations& at);

}  // namespace bm::mcp
