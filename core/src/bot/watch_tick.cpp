/*
 * Turns a snapshot into the lines that are new to one bot and a mind whose marks have moved on.
 * bot_watch_tick works on a copy of the mind that the source steps update in turn, then filters,
 * adds buffered lines and sorts. Probe and schedule lines travel in `extra`, past both the filter
 * and the 20-line cap. A look that ends with a note hands back the old mind, so its marks stay
 * where they were.
 */
#include "bot/watch_tick.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <optional>

#include "bot/watch_filters.h"
#include "bot/watch_hold.h"
#include "bot/watch_news.h"
#include "bot/watch_tick_polls.h"

namespace bm::bot {
namespace {

std::int64_t whole_seconds(double elapsed) { return static_cast<std::int64_t>(std::max(elapsed, 0.0)); }

// Lines with equal times keep their arrival order; strong_order gives doubles the total order the
// sort requires.
void sort_by_time(std::vector<WatchLine>& lines) {
  std::stable_sort(lines.begin(), lines.end(),
                   [](const WatchLine& a, const WatchLine& b) { return std::strong_order(a.at, b.at) < 0; });
}

}  // namespace

std::optional<std::string> tick_cooldown_note(const BotWatch& watch, const BotMind& mind, double now, bool forced) {
  if (forced || !mind.looked) return std::nullopt;
  double cooldown = watch_cooldown(watch.cooldown);
  double elapsed = now - *mind.looked;
  if (elapsed >= cooldown) return std::nullopt;
  return fmt::format("looked {}s ago (cooldown {}s)", whole_seconds(elapsed), static_cast<std::int64_t>(cooldown));
}

void filter_watch_lines(const BotWatch& watch, std::vector<WatchLine>& lines, std::uint64_t& filtered) {
  auto kept = std::stable_partition(lines.begin(), lines.end(), [&](const WatchLine& line) { return watch_matches_text(watch, line.text); });
  filtered += static_cast<std::uint64_t>(lines.end() - kept);
  lines.erase(kept, lines.end());
}

void take_pending_lines(const BotWatch& watch, BotMind& mind, std::vector<WatchLine>& lines, double now) {
  std::vector<std::string> pending;
  if (mind.pending_lines) pending.swap(*mind.pending_lines);
  mind.pending_lines.reset();
  mind.debounce_until.reset();
  bool waits = watch.min_matches.value_or(1) >= 2 || watch.debounce.value_or(0) != 0;
  if (!waits) return;
  // Buffered texts rejoin after the filter ran, so they are neither tested nor counted again. They
  // carry this look's time and no channel, and the duplicate test also sees those just added.
  for (auto& text : pending)
    if (std::none_of(lines.begin(), lines.end(), [&](const WatchLine& line) { return line.text == text; }))
      lines.push_back({std::move(text), std::nullopt, now, false});
}

void finish_watch_lines(std::vector<WatchLine> lines, std::vector<WatchLine> extra, WatchFindings& outcome) {
  std::vector<WatchLine> merges, others;
  for (auto& line : lines) (line.merge_news ? merges : others).push_back(std::move(line));
  sort_by_time(others);
  // The list is sorted, so the front is the oldest: of 25 ordinary lines the first 5 go. Merge
  // lines were split off above to escape this cap.
  if (others.size() > kLinesPerLook) others.erase(others.begin(), others.end() - kLinesPerLook);
  std::vector<WatchLine> final_lines = std::move(merges);
  for (auto& line : others) final_lines.push_back(std::move(line));
  for (auto& line : extra) final_lines.push_back(std::move(line));
  sort_by_time(final_lines);
  outcome.merge_news_count = static_cast<std::uint64_t>(
      std::count_if(final_lines.begin(), final_lines.end(), [](const WatchLine& line) { return line.merge_news; }));
  outcome.channel = "general";
  // Walks back from the newest line past those without a channel; "general" stays when none has
  // one.
  for (auto it = final_lines.rbegin(); it != final_lines.rend(); ++it)
    if (it->channel) {
      outcome.channel = *it->channel;
      break;
    }
  outcome.lines.clear();
  for (auto& line : final_lines) outcome.lines.push_back(std::move(line.text));
}

double pass_backoff_wait(std::uint32_t passes, bool person_wrote) {
  if (passes == 0 || person_wrote) return 180;
  // One pass waits 360 s, two 720, three 1,440, and four reach the cap. Bounding the exponent
  // keeps the power small for huge counts.
  return std::min(180.0 * std::pow(2.0, std::min<std::uint32_t>(passes, 16)), 1800.0);
}

std::optional<std::string> pass_backoff_note(const BotMind& mind, bool person_wrote, double now) {
  if (!mind.looked || !mind.passes) return std::nullopt;
  double wait = pass_backoff_wait(*mind.passes, person_wrote);
  double elapsed = now - *mind.looked;
  if (elapsed >= wait) return std::nullopt;
  return fmt::format("looked {}s ago and passed {} times in a row (waits {}s)", whole_seconds(elapsed), *mind.passes,
                     static_cast<std::int64_t>(wait));
}

WatchFindings bot_watch_tick(const Bot& bot, const std::optional<BotMind>& mind, const SourceSnapshot& snapshot,
                           const std::optional<std::filesystem::path>& project_folder, double now,
                           std::string_view approval_mode, bool forced) {
  const BotWatch watch = bot_watch_of(bot).value_or(BotWatch{});
  const auto sources = known_hub_areas(watch);
  WatchFindings outcome;
  outcome.watches_events = std::find(sources.begin(), sources.end(), "events") != sources.end();
  // Counted before the cooldown test, so a look that ends in a note still reports it.
  if (outcome.watches_events && snapshot.events)
    outcome.matching_events = count_matching_events(watch, bot.name, **snapshot.events);
  BotMind working;
  if (!mind) {
    outcome.first_look = true;
  } else {
    if (auto note = tick_cooldown_note(watch, *mind, now, forced)) {
      outcome.mind = *mind;
      outcome.note = std::move(note);
      return outcome;
    }
    working = *mind;
  }
  PollLook look{bot, watch, snapshot, project_folder, now, approval_mode, forced};
  std::vector<WatchLine> lines, extra;
  hub_news_step(bot, watch, sources, snapshot, now, working, lines);
  probe_step(look, working, outcome, extra);
  // Only hub news is in `lines` here: a new bot gets no backlog, while `working` keeps its marks.
  // Clearing any later would also drop what the polls below find.
  if (outcome.first_look) lines.clear();
  web_step(look, working, outcome, lines);
  refs_step(look, working, outcome, lines);
  github_step(look, working, outcome, lines);
  every_step(look, mind, working, extra);
  filter_watch_lines(watch, lines, outcome.filtered);
  take_pending_lines(watch, working, lines, now);
  finish_watch_lines(std::move(lines), std::move(extra), outcome);
  // Lines found for a bot without its own watch are held back while its passes still impose a
  // wait. Returning the old mind lets the same news turn up again once the wait is over.
  if (!bot.watch && !forced && mind && !outcome.lines.empty())
    if (auto note = pass_backoff_note(*mind, false, now)) {
      WatchFindings waiting;
      waiting.mind = *mind;
      waiting.watches_events = outcome.watches_events;
      waiting.matching_events = outcome.matching_events;
      waiting.note = std::move(note);
      return waiting;
    }
  outcome.mind = std::move(working);
  return outcome;
}

}  // namespace bm::bot
