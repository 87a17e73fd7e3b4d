/*
 * Decides whether a workflow's routine is due at a given moment. routine_due_check handles an
 * "every" routine without a full from-to window by counting minutes from the last run, and leaves
 * other routines to latest_routine_time, which walks back over local days to the newest clock time
 * that has come. It then refuses that time if it is too old, precedes the workflow or was already
 * run. Nothing is stored here: the answer rests on the arguments alone.
 */
#include "workflow/routine_due.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "system/text.h"
#include "workflow/scheduled.h"

namespace bm::workflow {

namespace {

constexpr std::int64_t kDay = 86400;
// Unix time of the start of 2001 in UTC. Run and workflow times count from there, so this is added
// before they are compared with `now`.
constexpr double kEpoch2001 = 978307200.0;

// Local midnight of the day holding `now`, as Unix time.
std::int64_t local_midnight(std::int64_t now, std::int32_t offset) {
  std::int64_t local = now + offset;
  // Rounds down for times before 1970 too, where plain division would round towards zero: local -1
  // gives day -1, not day 0.
  std::int64_t day = local >= 0 ? local / kDay : -((-local + kDay - 1) / kDay);
  return day * kDay - offset;
}

// 1 = Sunday .. 7 = Saturday of the local day starting at `midnight`.
std::int64_t weekday_of(std::int64_t midnight, std::int32_t offset) {
  std::int64_t days = (midnight + offset) / kDay;  // 1970-01-01 was a Thursday
  // Day 0 gives 4 + 1 = 5, Thursday. The second modulo keeps negative days in range: day -5 gives
  // -1, then 6, then 7, Saturday.
  return ((days + 4) % 7 + 7) % 7 + 1;
}

}  // namespace

std::optional<std::int64_t> latest_routine_time(const Workflow& workflow, std::int64_t now, std::int32_t offset) {
  const Routine& routine = workflow.routine;
  if (routine.kind == "none" || !schedule_is_valid(routine)) return std::nullopt;
  std::vector<std::pair<std::int64_t, std::int64_t>> times;
  if (routine.kind == "every") {
    if (!routine.from || !routine.to) return std::nullopt;
    times = every_window_times(routine);
  } else {
    times.emplace_back(routine.hour.value_or(0), routine.minute.value_or(0));
  }
  const std::int64_t today = local_midnight(now, offset);
  // Eight days are needed, not seven: a weekly routine with one weekday whose time is still to
  // come today last fell exactly seven days ago. The newest day with a time that has come ends the
  // search.
  for (std::int64_t back = 0; back <= 7; ++back) {
    std::int64_t midnight = today - back * kDay;
    if (routine.kind == "weekly" && std::ranges::find(*routine.weekdays, weekday_of(midnight, offset)) ==
                                        routine.weekdays->end())
      continue;
    std::optional<std::int64_t> best;
    for (auto [hour, minute] : times) {
      std::int64_t at = midnight + hour * 3600 + minute * 60;
      if (at <= now && (!best || at > *best)) best = at;
    }
    if (best) return best;
  }
  return std::nullopt;
}

std::expected<double, std::string> routine_due_check(const Workflow& workflow, std::span<const Run> runs,
                                                     std::int64_t now, std::int32_t offset) {
  const Routine& routine = workflow.routine;
  const std::string described = describe_schedule(routine);
  if (routine.kind == "none" || !schedule_is_valid(routine) || workflow.steps.empty())
    return std::unexpected(fmt::format("its routine is off ({})", described));
  const double moment = static_cast<double>(now);
  std::optional<double> last;
  // A NaN start must not become `last`, because every later comparison with it would be false and
  // no real start could replace it.
  for (const Run& run : runs)
    if (!std::isnan(run.started) && (!last || run.started + kEpoch2001 > *last)) last = run.started + kEpoch2001;
  const double created = workflow.created + kEpoch2001;
  if (routine.kind == "every" && !(routine.from && routine.to)) {
    const std::int64_t minutes = routine.minutes.value_or(0);
    double next = last.value_or(created) + static_cast<double>(minutes) * 60.0;
    // A routine may run up to 90 seconds before its interval has passed.
    if (next - 90.0 > moment)
      return std::unexpected(fmt::format("its interval of {} min has not passed since the last run", minutes));
    // Last run at 1000 with 10 minutes gives next = 1600. At 1510 it is due early and 1510 is
    // returned, never a future moment; at 5000 the result is still 1600.
    return std::min(next, moment);
  }
  auto latest = latest_routine_time(workflow, now, offset);
  if (!latest) return std::unexpected(fmt::format("no time of its routine has come ({})", described));
  const double at = static_cast<double>(*latest);
  // A time from before the workflow was created doesn't count, and one missed by more than an hour
  // is let go; exactly 3600 seconds late is still due.
  if (created > at || now - *latest > 3600)
    return std::unexpected(fmt::format("no time of its routine came within the last hour ({})", described));
  // The newest start of any given run counts, and one up to a second before the set time already
  // uses it up.
  if (last && *last >= at - 1.0) return std::unexpected(fmt::format("its time was already run ({})", described));
  return at;
}

std::optional<std::string> non_blank_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = system::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace bm::workflow
