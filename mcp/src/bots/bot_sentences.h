// Sentences the bot tools answer with about a bot and about a request it took.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bot/bot_record.h"
#include "bot/watch_record.h"
#include "hub/mission_record.h"

namespace bm::mcp {

inline constexpr std::string_view kAllProjectsText = "all projects";

// A hub key ("shop-1a2b3c4d") without its dash and 8-character suffix.
std::string project_name_of_hub_key(std::string_view key);

// "projects a, b" from the bot's `projects` list; none without one.
std::optional<std::string> bot_projects_text(const bot::Bot& bot);
// " It takes on ..." for positive minutes, the paused sentence for negative ones.
std::string idle_sentence(std::int64_t minutes);
// " It watches channels, issues and posts a summary to #team."
std::string watch_sentence(std::string_view name, const bot::BotWatch& watch);
// What `bot_watch` answers once the switch is saved.
std::string bot_watch_answer(const bot::Bot& bot, bool on);

// Which mission took a request handed to a bot, and where the bot answers.
std::string handoff_answer(const std::filesystem::path& hub, const hub::Mission& mission, std::string_view bot_given);

}  // namespace bm::mcp
