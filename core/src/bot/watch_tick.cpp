#include "bot/watch_tick.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>

#include "bot/watch_filters.h"
#include "bot/watch_hold.h"

namespace bm::bot {
namespace {

std::int64_t whole_seconds(double elapsed) { return static_cast<std::int64_t>(std::max(elapsed, 0.0)); }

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
  for (auto& text : pending)
    if (std::none_of(lines.begin(), lines.end(), [&](const WatchLine& line) { return line.text == text; }))
      lines.push_back({std::move(text), std::nullopt, now, false});
}

void finish_watch_lines(std::vector<WatchLine> lines, std::vector<WatchLine> extra, TickOutcome& outcome) {
  std::vector<WatchLine> merges, others;
  for (auto& line : lines) (line.merge_news ? merges : others).push_back(std::move(line));
  sort_by_time(others);
  if (others.size() > kLinesPerLook) others.erase(others.begin(), others.end() - kLinesPerLook);
  std::vector<WatchLine> final_lines = std::move(merges);
  for (auto& line : others) final_lines.push_back(std::move(line));
  for (auto& line : extra) final_lines.push_back(std::move(line));
  sort_by_time(final_lines);
  outcome.merge_news_count = static_cast<std::uint64_t>(
      std::count_if(final_lines.begin(), final_lines.end(), [](const WatchLine& line) { return line.merge_news; }));
  outcome.channel = "general";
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

}  // namespace bm::bot
