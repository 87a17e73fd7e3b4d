#include "timers/thirty_second_tick.h"

#include <fmt/format.h>

#include <mutex>
#include <set>

#include "hub/hub_folders.h"
#include "missions/grading_rounds.h"
#include "system/log.h"
#include "system/memory_release.h"

namespace bm::app::timers {

namespace {

std::mutex window_check_mutex;
std::function<bool()>& window_check() {
  static std::function<bool()> check;
  return check;
}

bool window_in_use() {
  std::function<bool()> check;
  {
    std::lock_guard lock(window_check_mutex);
    check = window_check();
  }
  return check && check();
}

}  // namespace

void set_window_in_use_check(std::function<bool()> check) {
  std::lock_guard lock(window_check_mutex);
  window_check() = std::move(check);
}

void grade_all_finished(const TimerContext& context) {
  for (const auto& project : hub::list_project_hubs(context.data)) missions::run_grading_round(project.folder);
}

void idle_cleanup(const TimerContext& context) {
  std::set<std::string> projects;
  for (const auto& project : hub::list_project_hubs(context.data)) projects.insert(project.folder);
  if (auto evicted = missions::evict_deleted_projects(projects); evicted > 0)
    system::log_line("memory", fmt::format("evicted {} deleted project(s) from mission grading rounds", evicted));
  system::release_memory_soon();
}

void thirty_second_tick(const TimerContext& context, TimerClock& clock, std::uint64_t& idle_tick_count) {
  run_step(clock, "grade_all_finished", [&] { grade_all_finished(context); });
  ++idle_tick_count;
  if (!window_in_use()) {
    system::release_memory_soon();
    if (idle_tick_count % 10 == 1)
      system::log_line("memory", "window not in use: freed pages and web caches given back on the 30 s tick");
  }
  if (idle_tick_count % 10 == 0) idle_cleanup(context);
}

}  // namespace bm::app::timers
