/*
 * Runs the steps of one tick in a fixed order on the calling thread, through run_step so that a
 * slow one is logged. The line watch and the automatic answers get threads of their own, each
 * guarded by an atomic mark that stops a second one from starting beside it. A counter kept by the
 * caller spaces out the cleanup and one of the log lines. The window check is shared state behind
 * a mutex, as it can be set while ticks already run.
 */
#include "timers/thirty_second_tick.h"

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <set>

#include "agent/helper_registry.h"
#include "agent/answer_typing.h"
#include "agent/dead_sessions.h"
#include "agent/session_screens.h"
#include "bot/wake_prune.h"
#include "commands/projects.h"
#include "hub/hub_folders.h"
#include "hub/record_caches.h"
#include "hub/summary_cache.h"
#include "merge/autopilot_trim.h"
#include "missions/grading_rounds.h"
#include "missions/grading_threads.h"
#include "system/log.h"
#include "system/memory_release.h"
#include "timers/idle_agents.h"

namespace bm::app::timers {

namespace {

using namespace std::chrono_literals;

constexpr auto kAgentIdle = 300s;
constexpr double kDeadSessionAge = 360;
constexpr std::uint64_t kFileCacheBudgetBytes = 262'144;
constexpr std::uint64_t kSummaryBudgetBytes = 2'097'152;
constexpr std::uint32_t kSummaryIdleSeconds = 180;
constexpr std::size_t kFileCacheEntryLimit = 8'192;

std::mutex window_check_mutex;
// A function-local static is built on first use, so the check can be set or read whatever the
// order in which the program's globals are built. Hold window_check_mutex while touching it.
std::function<bool()>& window_check() {
  static std::function<bool()> check;
  return check;
}

bool window_in_use() {
  std::function<bool()> check;
  {
    std::lock_guard lock(window_check_mutex);
    // The check is copied under the lock and called after it is released, so a slow check, or one
    // that sets a new check, cannot block on this mutex. An empty check counts as not in use.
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

void watch_all_lines(const TimerContext& context) {
  // The exchange tests and sets the mark in one step. From here spawn_named_thread owns it and
  // clears it when the job ends or its thread cannot start; the job takes its own copy of the data
  // path because it runs on after this call returns.
  if (line_watch_mark.exchange(true)) {
    system::log_line("mission", "merge line watch still runs from the last tick: not started again");
    return;
  }
  spawn_named_thread("line-watch", [data = context.data] { missions::line_watch_thread(data); }, &line_watch_mark);
}

void answer_automatic_sessions(const TimerContext& context) {
  if (auto_answer_mark.exchange(true)) return;
  spawn_named_thread("auto-answer", [data = context.data] { (void)agent::background_auto_answer(data); },
                     &auto_answer_mark);
}

void idle_cleanup(const TimerContext& context) {
  std::set<std::filesystem::path> hub_folders;
  std::set<std::string> projects;
  for (const auto& project : hub::list_project_hubs(context.data)) {
    // The project is listed before its hub folder is looked up, so one whose folder is not found
    // still counts as existing and keeps its grading state.
    projects.insert(project.folder);
    if (auto folder = hub::project_hub_dir(context.data, project.folder)) hub_folders.insert(*folder);
  }
  if (auto evicted = missions::evict_deleted_projects(projects); evicted > 0)
    system::log_line("memory", fmt::format("evicted {} deleted project(s) from mission grading rounds", evicted));
  bot::prune_bot_wake_state(context.data);
  (void)merge::trim_autopilot_maps(hub_folders);
  agent::sweep_helper_tables();
  commands::trim_window_briefing_cache();
  (void)hub::file_cache_byte_trim_step(kFileCacheBudgetBytes);
  (void)hub::summary_cache_idle_trim_step(kSummaryBudgetBytes, kSummaryIdleSeconds);
  // Asked for last, so that what the trims above have freed can be handed back too.
  system::release_memory_soon();
}

void thirty_second_tick(const TimerContext& context, TimerClock& clock, std::uint64_t& idle_tick_count) {
  run_step(clock, "sleep_idle_agents", [&] {
    (void)sleep_idle_agents(context.data, kAgentIdle);
    (void)hub::file_cache_count_trim_step(kFileCacheEntryLimit);
  });
  run_step(clock, "grade_all_finished", [&] { grade_all_finished(context); });
  run_step(clock, "watch_all_lines", [&] { watch_all_lines(context); });
  run_step(clock, "clean_dead_sessions", [&] { (void)agent::clean_dead_sessions(context.data, kDeadSessionAge); });
  run_step(clock, "evict_screen_watches", [&] { (void)agent::evict_screen_watches(context.data); });
  ++idle_tick_count;
  if (!window_in_use()) {
    system::release_memory_soon();
    // Logged on runs 1, 11, 21 and so on while the window is not in use; the memory itself is
    // released on each such run.
    if (idle_tick_count % 10 == 1)
      system::log_line("memory", "window not in use: freed pages and web caches given back on the 30 s tick");
  }
  // The counter was raised above, so the first cleanup comes on the tenth run, then on the
  // twentieth.
  if (idle_tick_count % 10 == 0) idle_cleanup(context);
}

}  // namespace bm::app::timers
