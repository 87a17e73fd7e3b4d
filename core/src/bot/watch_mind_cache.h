#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "bot/bot_mind.h"
#include "bot/watch_state.h"

namespace bm::bot {

// The bot's mind, read again only when the file's time, size or this process's save
// count of it moved since the cached copy was taken.
std::optional<BotMind> cached_bot_mind(ProjectWatchState& state, std::string_view bot);
// Puts a just-saved mind into the cache under the file's new key.
void remember_bot_mind(ProjectWatchState& state, std::string_view bot, const BotMind& mind);
// How often this process saved the mind file; 0 when never.
std::uint64_t mind_save_stamp(const std::filesystem::path& mind_file);

}  // namespace bm::bot
