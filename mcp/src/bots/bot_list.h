// The `bot_list` arm: the bots a project can call, one line each, after the bots that
// teammates share from their own machines.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bots/bot_tools.h"

namespace bm::mcp {

// A mission of the hub that names a bot.
struct MissionBot {
  std::int64_t id = 0;
  std::string bot;
  std::optional<std::string> agent;
  bool merged = false;
};
// The hub's missions that name a bot, highest number first; unreadable files skipped.
std::vector<MissionBot> list_mission_bots(const std::filesystem::path& hub);

std::string bot_list_answer(const std::filesystem::path& hub, const BotLocations& at);

}  // namespace bm::mcp
