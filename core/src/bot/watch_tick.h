#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <filesystem>
#include <string_view>

#include "bot/bot_mind.h"
#include "bot/bot_record.h"
#include "bot/watch_record.h"
#include "bot/watch_snapshot.h"

namespace bm::bot {

// One piece of news while a look runs.
struct WatchLine {
  std::string text;
  std::optional<std::string> channel;  // only lines of the channels source
  double at = 0;
  bool merge_news = false;             // "mission merged" lines
};

// What one look of one bot gives the pass.
struct WatchFindings {
  BotMind mind;
  bool watches_events = false;
  std::uint64_t matching_events = 0;
  std::vector<std::string> lines;  // oldest first
  std::string channel = "general";
  std::optional<std::string> note;  // why the bot did not look
  std::optional<std::int32_t> probe_exit;
  std::uint64_t filtered = 0;
  std::uint64_t merge_news_count = 0;
  bool first_look = false;
  bool fetch_pending = false;
};

inline constexpr std::size_t kLinesPerLook = 20;

// "looked {}s ago (cooldown {}s)" while the mind's last look is within the cooldown.
std::optional<std::string> tick_cooldown_note(const BotWatch& watch, const BotMind& mind, double now, bool forced);

// Keeps the lines the watch's words and regex accept; counts the rest in `filtered`.
void filter_watch_lines(const BotWatch& watch, std::vector<WatchLine>& lines, std::uint64_t& filtered);

// Clears the buffered lines of the mind; a watch that waits for matches or a debounce
// gets back those not already among the lines.
void take_pending_lines(const BotWatch& watch, BotMind& mind, std::vector<WatchLine>& lines, double now);

// The newest 20 ordinary lines, all merge lines and the extra lines, oldest first; the
// channel of the newest line that names one.
void finish_watch_lines(std::vector<WatchLine> lines, std::vector<WatchLine> extra, WatchFindings& outcome);

// The wait of a bot without a watch after it passed: 180 s, doubling per pass up to
// 1,800 s, back to 180 s when a person wrote; the note while it lasts.
std::optional<std::string> pass_backoff_note(const BotMind& mind, bool person_wrote, double now);
double pass_backoff_wait(std::uint32_t passes, bool person_wrote);

// One look of one bot at its project's snapshot: the lines that are new to it since its
// mind's marks, the marks moved on. Writes no file and never fails.
WatchFindings bot_watch_tick(const Bot& bot, const std::optional<BotMind>& mind, const SourceSnapshot& snapshot,
                           const std::optional<std::filesystem::path>& project_folder, double now,
                           std::string_view approval_mode, bool forced);

}  // namespace bm::bot
