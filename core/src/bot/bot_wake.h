#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "bot/bot_decision.h"
#include "bot/bot_record.h"

namespace bm::bot {

// Carries a bot's decision out in its hub as that bot: posts, opens an issue, starts a
// mission, assigns issues, runs a workflow, raises an alert, publishes an event or asks
// a peer. Gives one text saying what was done or why not; never throws at the caller.
std::string run_bot_wake(const std::filesystem::path& hub, const std::filesystem::path& data, const Bot& bot,
                         const BotDecision& decision, const std::vector<std::string>& lines);

// The outcome word of a decision: "pass", "say", "issue", "mission", "assign",
// "workflow", "alert", "emit" or "ask".
std::string_view decision_word(const BotDecision& decision);
// One short line for the bot's memory of what it decided.
std::string describe_decision(const BotDecision& decision);

}  // namespace bm::bot
