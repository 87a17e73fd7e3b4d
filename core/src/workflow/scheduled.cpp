/*
 * Checks a routine's schedule, describes it in words and lists the times of a daily window. `kind`
 * decides which optional fields are looked at. The functions do not call each other:
 * schedule_is_valid is the strict test, while the other two cope with missing fields on their own.
 */
#include "workflow/scheduled.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <set>

namespace bm::workflow {
namespace {

bool within(const std::optional<std::int64_t>& value, std::int64_t low, std::int64_t high) {
  return value && *value >= low && *value <= high;
}

bool time_of_day_valid(const Routine& routine) { return within(routine.hour, 0, 23) && within(routine.minute, 0, 59); }

}  // namespace

bool schedule_is_valid(const Routine& routine) {
  if (routine.kind == "none") return true;
  if (routine.kind == "daily") return time_of_day_valid(routine);
  if (routine.kind == "weekly") {
    if (!routine.weekdays || routine.weekdays->empty()) return false;
    std::set<std::int64_t> seen;
    for (auto day : *routine.weekdays)
      if (day < 1 || day > 7 || !seen.insert(day).second) return false;
    return time_of_day_valid(routine);
  }
  if (routine.kind == "every") {
    if (!routine.minutes) return false;
    // Only both ends together make a window; with one alone the interval may reach 10080 minutes,
    // seven days. A window must lie within one day, so 22 to 6 is refused.
    if (routine.from && routine.to)
      return within(routine.minutes, 1, 1440) && within(routine.from, 0, 23) && *routine.from < *routine.to &&
             *routine.to < 24;
    return within(routine.minutes, 1, 10080);
  }
  return false;
}

// A missing number shows as 0; 30 minutes from 9 to 17 reads "every 30 min 09:00-17:00".
std::string describe_schedule(const Routine& routine) {
  const auto hour = routine.hour.value_or(0);
  const auto minute = routine.minute.value_or(0);
  if (routine.kind == "daily") return fmt::format("daily {:02}:{:02}", hour, minute);
  if (routine.kind == "weekly") {
    std::string days;
    if (routine.weekdays) days = fmt::format("{}", fmt::join(*routine.weekdays, ","));
    return fmt::format("weekly {} {:02}:{:02}", days, hour, minute);
  }
  if (routine.kind == "every") {
    std::string window;
    if (routine.from && routine.to) window = fmt::format(" {:02}:00-{:02}:00", *routine.from, *routine.to);
    return fmt::format("every {} min{}", routine.minutes.value_or(0), window);
  }
  return routine.kind;
}

std::vector<std::pair<std::int64_t, std::int64_t>> every_window_times(const Routine& routine) {
  std::vector<std::pair<std::int64_t, std::int64_t>> times;
  // An interval of 0 or less would keep the loop below from reaching its end.
  if (routine.kind != "every" || !routine.minutes || *routine.minutes <= 0 || !routine.from || !routine.to)
    return times;
  // Beyond a day's worth of minutes the window holds nothing more.
  if (*routine.from < 0 || *routine.to > 10000 || *routine.from > 10000) return times;
  // Counts in minutes from midnight with both ends included: 9 to 10 every 30 gives 9:00, 9:30 and
  // 10:00, while every 25 stops at 9:50.
  for (std::int64_t t = *routine.from * 60; t <= *routine.to * 60; t += *routine.minutes) times.emplace_back(t / 60, t % 60);
  return times;
}

}  // namespace bm::workflow
