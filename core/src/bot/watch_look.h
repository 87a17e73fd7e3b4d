#pragma once
#include <string>
#include <vector>

#include "bot/bot_record.h"
#include "bot/watch_record.h"
#include "bot/watch_state.h"

namespace bm::bot {

// The fingerprints of the hub areas a watch reads, in a fixed order, joined by "|".
std::string sources_fingerprint(const ProjectWatchState& state, const std::vector<std::string>& areas, WatchPassCache& cache);

// 16 hex digits that move whenever anything the bot would see in its next look moves:
// its sources, its local branches, or its own definition.
std::string look_fingerprint(const ProjectWatchState& state, const Bot& bot, const BotWatch& watch, WatchPassCache& cache);

}  // namespace bm::bot
