/*
 * Decides whether a bot has to wait before its next look, and converts between watch times and the
 * local calendar. The gate tests the daily budget, the active hours and the cooldown in that order
 * and returns the first reason that applies; an empty result lets the look go ahead. The date
 * helpers go through whole Unix seconds plus the local UTC offset, so days begin and end by the
 * local clock. The bot and its mind are read but not changed here.
 */
#include "bot/watch_hold.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "bot/watch_filters.h"
#include "bot/watch_record.h"
#include "system/log.h"
#include "system/time.h"

namespace bm::bot {
namespace {

// Local seconds since 1970 of a watch time.
std::int64_t local_seconds(double t) {
  // Rounds down before the cast, which alone would cut toward zero and move a fractional time
  // before 1970 into the following second.
  auto unix_time = static_cast<std::int64_t>(std::floor(t + kWatchEpochOffset));
  return unix_time + system::local_utc_offset(unix_time);
}

// Quotient rounded toward minus infinity: -1 by 86400 gives -1, not 0, so the second before 1970
// falls on the day before. The divisor must not be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::chrono::year_month_day local_date(double t) {
  return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{floor_div(local_seconds(t), 86400)}}};
}

// The watch time of a local date and second of the day: taken as UTC first, then moved
// by the offset in force at the instant the first offset points to.
double local_instant(std::chrono::year_month_day date, std::int64_t second_of_day, double now) {
  // An invalid date has no instant to convert, so the answer falls back to one hour from now.
  if (!date.ok()) return now + 3600;
  std::int64_t as_utc = std::chrono::sys_days{date}.time_since_epoch().count() * 86400 + second_of_day;
  std::int64_t first = system::local_utc_offset(as_utc);
  // At an offset of +3600, local midnight read as UTC lies 3600 s too late, so the offset is
  // subtracted. The second lookup gives the right offset when a clock change lies between the two
  // instants.
  std::int64_t offset = system::local_utc_offset(as_utc - first);
  return static_cast<double>(as_utc - offset) - kWatchEpochOffset;
}

}  // namespace

double next_local_minute(int minute_of_day, double now) {
  auto date = local_date(now);
  // During the requested minute itself the answer is already tomorrow: minute 540 asked for at
  // 09:00:30 gives 09:00 of the next day. Adding the day through sys_days carries over month and
  // year ends.
  if (local_minute_of_day(now) >= minute_of_day) date = std::chrono::sys_days{date} + std::chrono::days{1};
  return local_instant(date, std::int64_t{minute_of_day} * 60, now);
}

double next_local_midnight(double now) {
  return local_instant(std::chrono::sys_days{local_date(now)} + std::chrono::days{1}, 0, now);
}

std::string format_event_time(double t) {
  std::int64_t days = floor_div(local_seconds(t), 86400);
  std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  return fmt::format("{}-{}-{}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

int local_minute_of_day(double t) {
  std::int64_t seconds = local_seconds(t) % 86400;
  // The remainder keeps the sign of a time before 1970: -60 becomes 86340, which is minute 1439.
  if (seconds < 0) seconds += 86400;
  return static_cast<int>(seconds / 60);
}

double watch_cooldown(const std::optional<std::uint64_t>& cooldown) {
  // An explicit 0 is raised to 30 too; the default is for a missing value.
  return cooldown ? std::max(static_cast<double>(*cooldown), kSmallestCooldown) : kDefaultCooldown;
}

bool watch_acts_directly(const Bot& bot) {
  if (json_int64(bot.extra.find("workflowTrigger"))) return true;
  auto watch = bot_watch_of(bot);
  if (!watch) return false;
  std::string kind = step_kind(watch->action);
  return kind != "judge" && kind != "mission";
}

std::optional<std::string> hold_reason(std::string_view hub_name, const Bot& bot, const std::optional<BotMind>& mind,
                                       std::string_view today, double now, bool forced) {
  // The look count matters only when the mind's day equals today's text, so a count left from an
  // earlier day holds nobody back.
  if (mind && mind->day && *mind->day == today && mind->looks_today && *mind->looks_today >= kDailyLookBudget &&
      !watch_acts_directly(bot)) {
    std::string reason = fmt::format("used its {} looks today", kDailyLookBudget);
    system::log_once("bot", fmt::format("{}|{}|{}", hub_name, bot.name, today),
                     fmt::format("{} skipped in {}: {}", bot.name, hub_name, reason));
    return reason;
  }
  if (forced) return std::nullopt;
  auto watch = bot_watch_of(bot).value_or(BotWatch{});
  if (watch.active_hours)
    if (auto window = parse_active_hours(*watch.active_hours)) {
      auto [start, end] = *window;
      int minute = local_minute_of_day(now);
      // A start before the end is a plain window with the end left out. Otherwise it runs over
      // midnight: 1320 to 360 holds minutes 1380 and 300 but not 720. Equal start and end cover
      // the whole day.
      bool inside = start < end ? (start <= minute && minute < end) : (minute >= start || minute < end);
      if (!inside) return fmt::format("outside active hours ({})", format_active_hours(start, end));
    }
  if (mind && mind->looked) {
    double elapsed = now - *mind->looked;
    double cooldown = watch_cooldown(watch.cooldown);
    // If the last look lies after now, the elapsed time is negative: the bot is still held, and
    // the text shows 0s.
    if (elapsed < cooldown)
      return fmt::format("looked {}s ago (cooldown {}s)", static_cast<std::int64_t>(std::max(elapsed, 0.0)),
                         static_cast<std::int64_t>(cooldown));
  }
  return std::nullopt;
}

}  // namespace bm::bot
