// What each bot's watch did lately, for the bots screen: its last judgment and timing
// (from its minds), its next check, slow judgments and a faster engine, its open
// missions and work totals.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_record.h"
#include "system/json.h"

namespace bm::bot {

inline constexpr std::int64_t SLOW_JUDGMENT_MS = 135000;
inline constexpr std::uint64_t RECENT_JUDGMENTS = 5;

struct SpeedComparison {
  std::string from_engine;
  std::int64_t before_avg_ms = 0, after_avg_ms = 0;
  std::uint64_t after_runs = 0;
  bool still_slow = false;
};

struct OpenMission {
  std::string project, name;
  std::int64_t id = 0;
  std::optional<std::string> ticket;
  std::string title;
};

struct BotActivity {
  std::uint64_t busy = 0;
  std::optional<std::string> last;
  std::optional<std::int64_t> looked;
  std::optional<std::string> trigger;
  std::optional<std::int64_t> next_check;
  std::optional<std::uint64_t> filtered_count, saved_judgments, skipped_ticks;
  std::optional<std::int64_t> judgment_in_flight, took_ms, slow_ms;
  std::optional<std::uint64_t> slow_runs;
  std::optional<std::string> faster_engine;
  std::optional<SpeedComparison> speed_comparison;
  std::vector<OpenMission> open;
  std::uint64_t worked = 0, merged = 0;              // "total"
  std::uint64_t week_finished = 0, week_merged = 0;  // "record"
};

using ActivityMap = std::map<std::string, BotActivity>;
// Whether an engine can take work now.
using EngineUsable = std::function<bool(std::string_view)>;

std::optional<SpeedComparison> compare_judgment_speed(std::string_view engine,
                                                      const std::vector<std::int64_t>& durations,
                                                      const std::optional<std::string>& prev,
                                                      std::optional<std::int64_t> prev_avg, std::int64_t limit);

// Folds the minds of one hub (only names that pass the bot name rule) into the map.
void merge_mind_heads(const std::filesystem::path& hub, const std::vector<std::string>& names,
                      const std::vector<Bot>& bots, ActivityMap& map, const EngineUsable& usable);

// The map for one project: bots shared everywhere are followed into every other hub of
// the data folder; `now` is a mind time. Never fails; logs one summary line.
ActivityMap build_bot_activity(const std::filesystem::path& hub, const std::vector<Bot>& bots, double now,
                               const EngineUsable& usable);
// As above, keyed by lower-case name, asking the agent search path and the usage limits
// which engines are usable.
ActivityMap bot_activity_in_hub(const std::filesystem::path& hub, const std::vector<Bot>& bots, double now);

Json bot_activity_json(const BotActivity& activity);
Json serialize_bot_activity(const ActivityMap& map);

}  // namespace bm::bot
