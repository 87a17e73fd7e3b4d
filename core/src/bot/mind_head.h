// The small part of a bot's mind file that the next-due time and the activity report
// read: look times, the last judgment and its timings, the counters. Reading never
// writes and never reports: a mind that does not read contributes nothing.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_record.h"

namespace bm::bot {

inline constexpr double MIND_EPOCH_OFFSET = 978307200.0;

struct MindHeadPoll {
  std::optional<double> at, next;
};

struct MindHead {
  std::optional<double> looked;
  std::optional<std::string> last, last_trigger;
  std::optional<std::int64_t> last_took_ms;
  std::optional<std::vector<std::int64_t>> judged_ms;
  std::optional<std::string> judged_on, prev_judged_on;
  std::optional<std::int64_t> prev_judged_avg_ms;
  std::optional<double> probed_at, remote_at, remote_next;
  std::optional<std::map<std::string, MindHeadPoll>> web;
  std::optional<MindHeadPoll> github;
  std::optional<std::uint32_t> passes;
  std::optional<double> debounce_until, every_at;
  std::optional<std::uint64_t> filtered_count, saved_judgments, skipped_ticks;
};

// <hub>/minds/<name>.json read strictly: one object, no listed key twice, every listed
// key (at any depth) of its kind; anything else gives nothing.
std::optional<MindHead> read_mind_head(const std::filesystem::path& hub, std::string_view name);
std::optional<MindHead> parse_mind_head(std::string_view text);

// Unix milliseconds of a mind time, rounded half away from zero and saturated; 0 for NaN.
std::int64_t mind_time_to_ms(double t);

// When the bot's watch next looks by itself, in Unix milliseconds (possibly past);
// none for a bot that does not watch by itself or has nothing timed and no look yet.
std::optional<std::int64_t> watch_next_due(const Bot& bot, const MindHead& head);

}  // namespace bm::bot
