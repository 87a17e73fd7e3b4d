/*
 * Boils down what a bot would see in its next look to one short hash, so that two looks can be
 * compared cheaply. The fingerprints of the watched hub areas come first, then the branch refs,
 * then the bot's own encoded record.
 */
#include "bot/watch_look.h"

#include <fmt/format.h>

#include <algorithm>

#include "bot/watch_fingerprint.h"
#include "bot/watch_refs.h"
#include "system/hash.h"

namespace bm::bot {

std::string sources_fingerprint(const ProjectWatchState& state, const std::vector<std::string>& areas, WatchPassCache& cache) {
  auto has = [&](std::string_view area) { return std::find(areas.begin(), areas.end(), area) != areas.end(); };
  std::vector<std::string_view> names;
  // Issues and merges share one fingerprint, so watching both adds it once.
  if (has("issues") || has("merges")) names.push_back("issues");
  // Runs are covered by the workflows fingerprint; if workflows are watched as well, the list
  // below adds it.
  if (has("runs") && !has("workflows")) names.push_back("workflows");
  for (std::string_view name : {"missions", "docs", "alerts", "channels", "workflows", "mail", "crm", "calendar", "events", "files"})
    if (has(name)) names.push_back(name);
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? "|" : "") + source_fingerprint(state, cache, names[i], true);
  return out;
}

std::string look_fingerprint(const ProjectWatchState& state, const Bot& bot, const BotWatch& watch, WatchPassCache& cache) {
  std::string text = sources_fingerprint(state, known_hub_areas(watch), cache);
  if (std::string refs = refs_fingerprint(state.project_dir, watch); !refs.empty()) text += "|ref" + refs;
  // The copy carries the watch passed in, so the hash covers that form of it. A bot without a
  // watch gets none added.
  Bot shown = bot;
  if (bot.watch) shown.watch = bot_watch_json(watch);
  std::uint64_t hash = system::fnv1a64(text);
  // Each call carries on from the hash before it.
  hash = system::fnv1a64("|", hash);
  hash = system::fnv1a64(encode_bot(shown), hash);
  return fmt::format("{:016x}", hash);
}

}  // namespace bm::bot
