/*
 * Judges whether the daily workflows of all projects are spread well over the day. daily_workflows
 * gathers the valid daily schedules, daily_workflows_balanced splits them into pinned and movable,
 * and daily_times_crowded measures the movable ones against all of them. Nothing is changed; the
 * result is only a yes or no.
 */
#include "workflow/daily_balance.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>

#include "hub/hub_folders.h"
#include "workflow/scheduled.h"

namespace bm::workflow {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDayMinutes = 1440;
constexpr std::size_t kFiveMinuteSlots = 288;

std::int64_t minute_of_day(const DailySlot& slot) { return slot.hour * 60 + slot.minute; }
// 09:07 is minute 547 and falls in slot 109; the clamp keeps an out-of-range minute inside the
// array.
std::size_t five_minute_slot(std::int64_t minutes) {
  return static_cast<std::size_t>(std::clamp<std::int64_t>(minutes / 5, 0, kFiveMinuteSlots - 1));
}
// Distance around the clock: 23:50 and 00:10 are 1420 minutes apart one way and 20 the other, so
// 20.
std::int64_t circular_distance(std::int64_t a, std::int64_t b) {
  std::int64_t d = std::llabs(a - b);
  return std::min(d, kDayMinutes - d);
}

}  // namespace

std::vector<Workflow> read_project_workflows(const fs::path& data, std::string_view project_key) {
  auto dir = workflows_dir_in(data, project_key);
  if (!dir) return {};
  return list_workflows(*dir);
}

std::vector<DailySlot> daily_workflows(const fs::path& data) {
  auto hubs = hub::list_project_hubs(data);
  std::sort(hubs.begin(), hubs.end(), [](const auto& a, const auto& b) { return a.folder < b.folder; });
  std::vector<DailySlot> slots;
  for (const auto& project : hubs)
    for (auto& workflow : read_project_workflows(data, project.folder)) {
      const Routine& routine = workflow.routine;
      // The hour and minute are checked here because they are dereferenced just below.
      if (routine.kind != "daily" || !schedule_is_valid(routine) || !routine.hour || !routine.minute) continue;
      slots.push_back({project.folder, std::move(workflow.name), workflow.id, *routine.hour, *routine.minute,
                       workflow.pin_time});
    }
  return slots;
}

// Only movable workflows can make the day crowded, so two pinned ones at the same minute do not
// count by themselves.
bool daily_times_crowded(std::span<const DailySlot> pinned, std::span<const DailySlot> movable) {
  const std::size_t n = pinned.size() + movable.size();
  if (movable.empty() || n < 2) return false;
  std::vector<std::int64_t> times;
  times.reserve(n);
  for (const auto& slot : movable) times.push_back(minute_of_day(slot));
  for (const auto& slot : pinned) times.push_back(minute_of_day(slot));
  std::map<std::int64_t, std::size_t> exact;
  std::array<std::size_t, kFiveMinuteSlots> per_slot{};
  std::array<std::size_t, 24> per_hour{};
  for (auto t : times) {
    ++exact[t];
    auto s = five_minute_slot(t);
    ++per_slot[s];
    ++per_hour[s / 12];
  }
  // The fair share per hour, rounded up: 30 workflows give 53 / 24 = 2.
  const std::size_t w = std::max<std::size_t>(1, (n + 23) / 24);
  // A third of the even spacing, held between 5 and 45 minutes: 30 workflows give 1440 / 30 / 3 =
  // 16, while 4 give 120, cut to 45.
  const std::int64_t g = std::clamp<std::int64_t>(kDayMinutes / static_cast<std::int64_t>(n) / 3, 5, 45);
  // With more than 288 workflows some must share a five-minute slot, so the slot and gap tests are
  // then left out.
  const bool small = n <= kFiveMinuteSlots;
  const bool hour_has_room = std::any_of(per_hour.begin(), per_hour.end(), [&](std::size_t c) { return c < w; });
  // The movable workflows come first in `times`.
  for (std::size_t i = 0; i < movable.size(); ++i) {
    const std::int64_t t = times[i];
    const std::size_t s = five_minute_slot(t);
    if (exact[t] > 1) return true;
    if (small && per_slot[s] > 1) return true;
    if (hour_has_room && per_hour[s / 12] > w) return true;
  }
  // Compares each movable time with every other, pinned ones included; j != i skips only the
  // workflow itself.
  if (small)
    for (std::size_t i = 0; i < movable.size(); ++i)
      for (std::size_t j = 0; j < n; ++j)
        if (j != i && circular_distance(times[i], times[j]) < g) return true;
  return false;
}

bool daily_workflows_balanced(const fs::path& data) {
  std::vector<DailySlot> pinned;
  std::vector<DailySlot> movable;
  for (auto& slot : daily_workflows(data)) (slot.pinned ? pinned : movable).push_back(std::move(slot));
  return !daily_times_crowded(pinned, movable);
}

}  // namespace bm::workflow
