#include "workflow/routine_due.h"

#include <fmt/format.h>

#include <algorithm>

#include "workflow/scheduled.h"

namespace bm::workflow {

namespace {

constexpr std::int64_t kDay = 86400;
constexpr double kEpoch2001 = 978307200.0;

// Local midnight of the day holding `now`, as Unix time.
std::int64_t local_midnight(std::int64_t now, std::int32_t offset) {
  std::int64_t local = now + offset;
  std::int64_t day = local >= 0 ? local / kDay : -((-local + kDay - 1) / kDay);
  return day * kDay - offset;
}

// 1 = Sunday .. 7 = Saturday of the local day starting at `midnight`.
std::int64_t weekday_of(std::int64_t midnight, std::int32_t offset) {
  std::int64_t days = (midnight + offset) / kDay;  // 1970-01-01 was a Thursday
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

std::optional<std::string> routine_due_reason(const Workflow& workflow, std::span<const Run> newest, std::int64_t now,
                                              std::int32_t offset) {
  const Routine& routine = workflow.routine;
  const std::string described = describe_schedule(routine);
  if (routine.kind == "none" || !schedule_is_valid(routine) || workflow.steps.empty())
    return fmt::format("its routine is off ({})", described);
  if (routine.kind == "every" && !(routine.from && routine.to)) {
    double since = newest.empty() ? workflow.created : newest.front().started;
    double due = since + kEpoch2001 + static_cast<double>(*routine.minutes) * 60.0 - 90.0;
    if (due <= static_cast<double>(now)) return std::nullopt;
    return fmt::format("its interval of {} min has not passed since the last run", *routine.minutes);
  }
  auto latest = latest_routine_time(workflow, now, offset);
  if (!latest) return fmt::format("no time of its routine has come ({})", described);
  if (static_cast<double>(*latest) < workflow.created + kEpoch2001 || now - *latest > 3600)
    return fmt::format("no time of its routine came within the last hour ({})", described);
  if (!newest.empty() && newest.front().started + kEpoch2001 >= static_cast<double>(*latest) - 1.0)
    return fmt::format("its time was already run ({})", described);
  return std::nullopt;
}

}  // namespace bm::workflow
