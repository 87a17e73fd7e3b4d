#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bot/hq/hq_decide.h"
#include "bot/hq/hq_order.h"
#include "bot/hq/hq_records.h"
#include "bot/hq/hq_status.h"

namespace bm::bot {

// Answers one order of the Zoderiz UD chat: a chat-model command or a plain appearance
// switch on the spot (user orders only), else the commander through the engine hook,
// else the keyword rules, a status reply or a hold. The decision is carried out on the
// order, which comes back answered; the caller saves it. Never fails.
Order handle_hq_order(const std::filesystem::path& data, Order order, const CommanderEngine& engine);

// The mission counts of every project, under its HQs and then under the Zoderiz UD.
std::string hq_status_reply(const std::vector<Hq>& hqs, const std::vector<ProjectMissionCounts>& counts);
// The promise to decide again once an engine answers, naming when usage comes back
// when the engine error was a usage limit and a reset time is known.
std::string hq_hold_reply(const std::filesystem::path& data, std::string_view engine_error);

}  // namespace bm::bot
