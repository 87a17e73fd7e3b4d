/*
 * Decides whether an agent's workflow steps may be stored, turns its routine argument into a
 * Routine, and works out when that routine first fires. put_workflow parses the routine first,
 * then has the new steps compared with the stored ones before anything is written, and asks for
 * the first run time only after the save. Parsing checks shape and number types but hardly any
 * ranges, so the clock search does its own range check and gives none for a time that can't occur.
 * The functions share no state; the approval level, the interface language and the UTC offset are
 * looked up on each call.
 */
#include "tools/workflow_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "mission/launch/approval.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/time.h"
#include "workflow/scheduled.h"

namespace bm::mcp {

namespace {

constexpr std::int64_t kDay = 86400;

// The commands a step list would run without asking, in step order.
std::vector<std::string> commands_of(const std::vector<workflow::Step>& steps) {
  std::vector<std::string> commands;
  for (const auto& step : steps) {
    // Shell commands are kept exactly as written while "unless" checks are trimmed, so added
    // blanks make a shell command count as new but leave a check unchanged. Other step kinds
    // contribute nothing.
    if (step.kind == "shell" && step.command) {
      commands.push_back(*step.command);
    } else if (step.kind == "agent" && step.unless) {
      std::string check(system::trim(*step.unless));
      if (!check.empty()) commands.push_back(std::move(check));
    }
  }
  return commands;
}

// An integer key: absent or null is none; a whole float is taken (saturating); the
// rest is invalid.
enum class Read { absent, valid, invalid };
// On absent or invalid, out keeps the caller's value, so the result must be looked at before out
// is used.
Read integer_key(const Json& object, std::string_view key, std::int64_t& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return Read::absent;
  // Must come before the is_number_integer test, which also holds for unsigned values; a value
  // above the signed maximum would otherwise wrap to a negative one.
  if (it->is_number_unsigned()) {
    std::uint64_t value = it->get<std::uint64_t>();
    out = value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
              ? std::numeric_limits<std::int64_t>::max()
              : static_cast<std::int64_t>(value);
    return Read::valid;
  }
  if (it->is_number_integer()) {
    out = it->get<std::int64_t>();
    return Read::valid;
  }
  if (it->is_number_float()) {
    double value = it->get<double>();
    if (!std::isfinite(value) || value != std::trunc(value)) return Read::invalid;
    // As a double this limit rounds up to 2^63, so >= catches each value too large for the cast,
    // which would be undefined behaviour.
    if (value >= 9223372036854775807.0) out = std::numeric_limits<std::int64_t>::max();
    else if (value <= -9223372036854775808.0) out = std::numeric_limits<std::int64_t>::min();
    else out = static_cast<std::int64_t>(value);
    return Read::valid;
  }
  return Read::invalid;
}

}  // namespace

// None means the steps may be saved; a text is the refusal to hand back. Commands are matched by
// text alone, so reordering steps or moving a stored command to another step stays allowed,
// whatever the level.
std::optional<std::string> check_new_shell_steps(const std::vector<workflow::Step>& new_steps,
                                                 const std::vector<workflow::Step>& old_steps,
                                                 std::string_view origin) {
  auto old_commands = commands_of(old_steps);
  std::size_t fresh = 0;
  for (const auto& command : commands_of(new_steps))
    fresh += std::ranges::find(old_commands, command) == old_commands.end();
  const std::string level = mission::approval_mode(system::data_dir());
  if (fresh == 0 || level == "all") return std::nullopt;
  system::log_line("workflow",
                   fmt::format("an agent's {} with {} new shell step(s) not saved: approval is {}", origin, fresh, level));
  const bool korean = system::ui_is_korean();
  std::string_view level_name = level == "tools" ? (korean ? "Brindlemor 도구와 파일 수정 허용"
                                                           : "Allow Brindlemor tools and file edits")
                                                 : (korean ? "매번 묻기" : "Ask every time");
  std::string_view advice = origin == "file"
                                ? "press 'Add' under the file in the channel, which shows its commands first, "
                                : "add the shell step themselves on the 'Workflows' page, ";
  return fmt::format(
      "Not saved: at the user's approval level ({}) shell commands are asked about, and a workflow's shell step would "
      "run without asking, as an agent step's \"unless\" check would. Agent steps without one can be saved. Ask the "
      "user to {}or to choose \"{}\" in Permissions ({}).",
      level_name, advice, korean ? "모두 허용" : "Allow everything", "Ctrl+,");
}

// None stands for a refused shape. An hour of 25 still parses here; next_clock_time later finds no
// run for it.
std::optional<workflow::Routine> parse_routine_arg(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return std::nullopt;
  workflow::Routine routine;
  routine.kind = kind->get<std::string>();
  auto time_of_day = [&]() {
    std::int64_t hour = 0, minute = 0;
    if (integer_key(value, "hour", hour) != Read::valid || integer_key(value, "minute", minute) != Read::valid)
      return false;
    routine.hour = hour;
    routine.minute = minute;
    return true;
  };
  if (routine.kind == "none") return routine;
  if (routine.kind == "daily") return time_of_day() ? std::optional(routine) : std::nullopt;
  if (routine.kind == "every") {
    std::int64_t minutes = 0, from = 0, to = 0;
    if (integer_key(value, "minutes", minutes) != Read::valid) return std::nullopt;
    Read has_from = integer_key(value, "from", from), has_to = integer_key(value, "to", to);
    if (has_from == Read::invalid || has_to == Read::invalid) return std::nullopt;
    routine.minutes = minutes;
    // The window needs both ends: with only one given it is dropped without an error and the
    // routine repeats all day. Equal ends are accepted.
    if (has_from == Read::valid && has_to == Read::valid) {
      if (from > to) return std::nullopt;
      routine.from = from;
      routine.to = to;
    }
    return routine;
  }
  if (routine.kind == "weekly") {
    auto days = value.find("weekdays");
    if (days == value.end() || !days->is_array()) return std::nullopt;
    std::vector<std::int64_t> weekdays;
    for (const auto& day : *days) {
      // Stricter than integer_key: a day written as 2.0 is refused. An empty list or a day such as
      // 9 passes, and then yields no first run.
      if (!day.is_number_integer()) return std::nullopt;
      if (day.is_number_unsigned() &&
          day.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
      weekdays.push_back(day.get<std::int64_t>());
    }
    routine.weekdays = std::move(weekdays);
    return time_of_day() ? std::optional(routine) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::int64_t> next_clock_time(std::int64_t hour, std::int64_t minute, std::optional<std::int64_t> weekday,
                                            std::int64_t now) {
  if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60) return std::nullopt;
  const std::int32_t offset_now = system::local_utc_offset(now);
  const std::int64_t local_now = now + offset_now;
  // Division rounded down, so moments before 1970 land on the right day: -1 gives -((1 + 86399) /
  // 86400) = -1, where plain division would give 0.
  const std::int64_t today = local_now >= 0 ? local_now / kDay : -((-local_now + kDay - 1) / kDay);
  // Eight days, not seven: when today is the wanted weekday but the time has passed, the match is
  // day 7.
  for (std::int64_t days = 0; days <= 7; ++days) {
    const std::int64_t day = today + days;
    // Weekdays count from 1 for Sunday: day 0 gives 4 + 1 = 5, day 3 gives 0 + 1 = 1. Adding 7
    // keeps the remainder from going negative for days before 1970.
    if (weekday && ((day + 4) % 7 + 7) % 7 + 1 != *weekday) continue;  // 1970-01-01 was a Thursday
    const std::int64_t local = day * kDay + hour * 3600 + minute * 60;
    // The candidate's own offset decides its Unix time, across a clock change too.
    const std::int64_t at = local - system::local_utc_offset(local - offset_now);
    // Strictly later, so a time equal to now moves on to the next matching day.
    if (at > now) return at;
  }
  return std::nullopt;
}

std::optional<std::string> routine_first_run_text(const workflow::Routine& routine, std::int64_t now) {
  std::optional<std::int64_t> first;
  auto earliest = [&](std::optional<std::int64_t> candidate) {
    if (candidate && (!first || *candidate < *first)) first = candidate;
  };
  if (routine.kind == "daily" && routine.hour && routine.minute) {
    earliest(next_clock_time(*routine.hour, *routine.minute, std::nullopt, now));
  } else if (routine.kind == "weekly" && routine.hour && routine.minute && routine.weekdays &&
             !routine.weekdays->empty()) {
    for (auto day : *routine.weekdays) earliest(next_clock_time(*routine.hour, *routine.minute, day, now));
  } else if (routine.kind == "every" && routine.minutes && routine.from && routine.to) {
    for (auto [hour, minute] : workflow::every_window_times(routine))
      earliest(next_clock_time(hour, minute, std::nullopt, now));
  } else if (routine.kind == "every" && routine.minutes) {
    // Without a window the interval counts from now: 60 minutes gives now + 3600 seconds.
    first = now + *routine.minutes * 60;
  }
  if (!first) return std::nullopt;
  return system::format_local_time(*first, system::local_utc_offset(*first)).substr(0, 16);
}

}  // namespace bm::mcp
