#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bot/bot_mind.h"
#include "bot/bot_record.h"

namespace bm::bot {

inline constexpr std::int64_t kDailyLookBudget = 48;
inline constexpr double kDefaultCooldown = 180;
inline constexpr double kSmallestCooldown = 30;

// Seconds between 1970 and 2001-01-01 UTC, the origin of every watch time.
inline constexpr double kWatchEpochOffset = 978307200;

// The local date of a watch time as "Y-M-D" without padding (2026-3-7).
std::string format_event_time(double t);
// The next watch time (whole seconds) at which the local clock shows that minute of the
// day: today while the current minute is before it, else tomorrow.
double next_local_minute(int minute_of_day, double now);
// The watch time at which the next local calendar day starts (clock changes included).
double next_local_midnight(double now);
// The local minute of the day (0 to 1439) of a watch time.
int local_minute_of_day(double t);

// A workflow's pseudo-bot, or a watch whose action needs no agent (workflow, say,
// alert, issue, emit): such bots are not held by the daily budget.
bool watch_acts_directly(const Bot& bot);

// Why the bot may not look now, or none: the daily budget (even when forced), then the
// active hours, then the cooldown after the last look.
std::optional<std::string> hold_reason(std::string_view hub_name, const Bot& bot, const std::optional<BotMind>& mind,
                                       std::string_view today, double now, bool forced);

// The cooldown a watch asks for: its own, at least 30 s, else 180 s.
double watch_cooldown(const std::optional<std::uint64_t>& cooldown);

}  // namespace bm::bot
