// Alerts a bot leaves for the user: a card at the bottom right of the window, kept as
// one record in the hub's `alerts` folder (`alerts-muted` for a muted bot's news).
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::mcp {

inline constexpr std::size_t kKeptAlerts = 20;

// Writes the alert and answers its id, or one sentence.
[[nodiscard]] std::expected<std::string, std::string> raise_bot_alert(const std::filesystem::path& hub,
                                                                      std::string_view bot, std::string_view title,
                                                                      std::string_view text, std::string_view level,
                                                                      const std::optional<std::string>& channel,
                                                                      std::optional<std::int64_t> mission);

// The `bot_alert` arm: only the agent of an open bot mission may raise one.
[[nodiscard]] std::expected<std::string, std::string> bot_alert_answer(const std::filesystem::path& hub,
                                                                       const Json& arguments,
                                                                       std::string_view requester);

}  // namespace bm::mcp
