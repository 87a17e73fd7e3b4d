#include "bot/watch_news.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "bot/watch_filters.h"
#include "system/text.h"

namespace bm::bot {
namespace {

// Unix seconds to watch time.
constexpr double kWatchEpoch = 978307200.0;

bool same_name(std::string_view a, std::string_view b) { return system::to_lower_ascii(a) == system::to_lower_ascii(b); }

bool watched(const std::vector<std::string>& sources, std::string_view name) {
  return std::find(sources.begin(), sources.end(), name) != sources.end();
}

void docs_news(const SourceSnapshot& snapshot, BotMind& working, std::vector<WatchLine>& lines) {
  const auto& docs = **snapshot.docs;
  if (working.docs)
    for (const auto& [name, time] : docs) {
      auto old = working.docs->find(name);
      if (old == working.docs->end())
        lines.push_back({fmt::format("document '{}' added", name), std::nullopt, time - kWatchEpoch, false});
      else if (time - old->second > 0.001)
        lines.push_back({fmt::format("document '{}' changed", name), std::nullopt, time - kWatchEpoch, false});
    }
  working.docs = docs;
}

void alerts_news(const Bot& bot, const SourceSnapshot& snapshot, double now, BotMind& working,
                 std::vector<WatchLine>& lines) {
  const auto& alerts = **snapshot.alerts;
  if (working.alerts)
    for (const auto& alert : alerts) {
      if (std::find(working.alerts->begin(), working.alerts->end(), alert.id) != working.alerts->end()) continue;
      if (alert.bot == bot.name) continue;
      lines.push_back({fmt::format("alert from {} [{}]: {}", alert.bot, alert.level.value_or(""), alert.title),
                       std::nullopt, now, false});
    }
  std::vector<std::string> ids;
  for (const auto& alert : alerts) ids.push_back(alert.id);
  working.alerts = std::move(ids);
}

void events_news(const Bot& bot, const BotWatch& watch, const SourceSnapshot& snapshot, BotMind& working,
                 std::vector<WatchLine>& lines) {
  const auto& events = **snapshot.events;
  const std::uint64_t seen = working.event_id.value_or(0);
  for (const auto& event : events) {
    if (event.id <= seen || count_matching_events(watch, bot.name, {event}) != 1) continue;
    std::string text = fmt::format("[event:{}] {} ({}): {}", event.id, event.topic, event.source, event.message);
    if (event.ref) text += fmt::format(" [{}]", *event.ref);
    lines.push_back({std::move(text), std::nullopt, event.time - kWatchEpoch, false});
  }
  std::uint64_t last = events.empty() ? 0 : events.back().id;
  working.event_id = std::max(last, seen);
}

}  // namespace

std::uint64_t count_matching_events(const BotWatch& watch, std::string_view bot_name,
                                    const std::vector<EventLine>& events) {
  return static_cast<std::uint64_t>(std::count_if(events.begin(), events.end(), [&](const EventLine& event) {
    if (same_name(event.source, bot_name)) return false;
    if (event.bot && same_name(*event.bot, bot_name)) return false;
    return watch_accepts_topic(watch, event.topic);
  }));
}

void hub_news_step(const Bot& bot, const BotWatch& watch, const std::vector<std::string>& sources,
                   const SourceSnapshot& snapshot, double now, BotMind& working, std::vector<WatchLine>& lines) {
  if (watched(sources, "docs") && snapshot.docs) docs_news(snapshot, working, lines);
  if (watched(sources, "alerts") && snapshot.alerts) alerts_news(bot, snapshot, now, working, lines);
  if (snapshot.events) {
    if (watched(sources, "events")) events_news(bot, watch, snapshot, working, lines);
    else working.event_id = (*snapshot.events)->empty() ? 0 : (*snapshot.events)->back().id;
  }
}

}  // namespace bm::bot
