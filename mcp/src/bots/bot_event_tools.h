// The `bot_emit` and `bot_events` arms: publishing an event for the project's bots, and
// reading the recent ones.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::mcp {

[[nodiscard]] std::expected<std::string, std::string> bot_emit_answer(const std::filesystem::path& hub,
                                                                      const Json& arguments,
                                                                      std::string_view requester);
[[nodiscard]] std::expected<std::string, std::string> bot_events_answer(const std::filesystem::path& hub,
                                                                        const Json& arguments);

}  // namespace bm::mcp
