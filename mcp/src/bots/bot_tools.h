// The bot tools: one dispatcher that settles the project a call works on, finds the
// project's bot folders and hands the call to the tool's arm.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bot/bot_record.h"
#include "system/json.h"

namespace bm::mcp {

// Who calls and on which project.
struct BotToolContext {
  std::filesystem::path hub;
  std::optional<std::filesystem::path> project;
  std::optional<std::string> approval;
};

// A hub's bot folders: its own, the shared one, the folder of all hubs, and its key.
struct BotLocations {
  std::filesystem::path project_bots, shared_bots, hubs_root;
  std::string hub_key;
};
BotLocations hub_bot_locations(const std::filesystem::path& hub);

// Whether the name is one of the bot tools this dispatcher carries.
bool is_bot_tool(std::string_view name);

// The tool's answer, or one sentence of error.
[[nodiscard]] std::expected<std::string, std::string> run_bot_tool(std::string_view name, const Json& arguments,
                                                                   const BotToolContext& context,
                                                                   std::string_view requester);

// A bot shared with every project, or with a project besides this one.
bool bot_spans_other_projects(const bot::Bot& bot, std::string_view hub_key);

// Whether the calling session runs under a headquarters' folder ("hqs" in ZOR_IPC_DIR).
bool is_hq_session();

}  // namespace bm::mcp
