// The `bot_list` arm: the bots a project can call, one line each, after the bots that
// teammates share from their own machines.
#pragma once
#include <filesystem>
#include <string>

#include "bots/bot_tools.h"

namespace bm::mcp {

std::string bot_list_answer(const std::filesystem::path& hub, const BotLocations& at);

}  // namespace bm::mcp
