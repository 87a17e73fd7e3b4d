// Forgetting, in the bot wake's process-wide memories, the projects that no longer exist.
#pragma once
#include <filesystem>

namespace bm::bot {

// Drops the remembered web answers and GitHub listings of projects without a hub and logs
// what went; the bot-watch thread runs it each time it reads the project list, the
// timer's idle cleanup every five minutes or so.
void prune_bot_wake_state(const std::filesystem::path& data);

}  // namespace bm::bot
