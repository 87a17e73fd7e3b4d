#include "wire/bot_view.h"

#include "bot/watch_record.h"

namespace bm::app::wire {

namespace {

Json watch_view(const bot::BotWatch& watch) {
  // The stored form leaves an empty source list out; the window always gets the key.
  Json stored = bot::bot_watch_json(watch);
  Json out = Json::object();
  out["sources"] = watch.sources;
  for (auto& [key, value] : stored.items())
    if (key != "sources") out[key] = value;
  return out;
}

}  // namespace

Json serialize_bot_view(const bot::Bot& bot) {
  Json out = Json::object();
  out["name"] = bot.name;
  out["role"] = bot.role;
  out["engine"] = bot.engine;
  out["created"] = bot.created;
  if (bot.everywhere) out["everywhere"] = *bot.everywhere;
  if (bot.projects) out["projects"] = *bot.projects;
  if (bot.except) out["except"] = *bot.except;
  if (bot.autonomous) out["autonomous"] = *bot.autonomous;
  if (bot.idle) out["idle"] = *bot.idle;
  if (bot.muted) out["muted"] = *bot.muted;
  if (auto watch = bot::bot_watch_of(bot)) out["watch"] = watch_view(*watch);
  if (bot.owner) out["owner"] = *bot.owner;
  if (bot.owner_name) out["owner_name"] = *bot.owner_name;
  return out;
}

Json serialize_bot_list(std::span<const bot::Bot> bots) {
  Json out = Json::array();
  for (const auto& bot : bots) out.push_back(serialize_bot_view(bot));
  return out;
}

}  // namespace bm::app::wire
