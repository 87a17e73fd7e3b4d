#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "system/json.h"

namespace bm::bot {

// Guests of shared bots: teammates who reach a bot from outside and ask it for work,
// kept in the data folder's mobile/bot-shares.json (guarded by its ".lock" sibling).

// The guests of one bot of one project folder, last seen first, each with its five
// newest requests and the state of the mission each became. Unreadable files give [].
Json bot_share_guests(const std::filesystem::path& data, const std::filesystem::path& project_folder,
                      std::string_view bot);

// Takes one guest off one bot of one project folder under the file's lock; gives how
// many entries went, or the error of the rewrite.
[[nodiscard]] std::expected<std::size_t, std::string> stop_bot_share_for_guest(
    const std::filesystem::path& data, std::string_view bot, const std::filesystem::path& project_folder,
    std::string_view guest);

}  // namespace bm::bot
