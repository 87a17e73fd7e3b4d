#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bot/bot_record.h"
#include "bot/hq/hq_manage.h"
#include "bot/hq/hq_order.h"
#include "hub/mission_record.h"
#include "system/json.h"

namespace bm::bot {

// A new issue of the bot in the hub, and the mission made for it. The issue carries the
// extra keys given plus "engine", "auto", "channel" and, when asked, "bot".
[[nodiscard]] std::expected<hub::Mission, std::string> open_bot_issue(
    const std::filesystem::path& hub, const Bot& bot, std::string_view title, std::string_view body,
    std::string_view channel, const std::vector<std::pair<std::string, Json>>& extra, bool record_bot);

// Files each project's piece of a routed order as an issue and a mission of the
// commander of the HQ that holds the project (the Zoderiz UD's for the rest), appends a
// route per project and rewrites the order's line. The caller saves the order.
void route_order_missions(const std::filesystem::path& data, Order& order, const std::vector<RouteMission>& missions);

}  // namespace bm::bot
