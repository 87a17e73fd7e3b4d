/*
 * Decides whether a goal-loop mission's agent may end its turn. The mission is read from disk,
 * filtered by its state and passed to the progress check, which counts this stop. Only after the
 * new count is saved is the continuation text built from the saved record.
 */
#include "mission/goals/goal_loop_stop.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/goals/goal_progress.h"
#include "mission/hub_context.h"
#include "system/log.h"

namespace bm::mission {
namespace {

bool is_active(const hub::Mission& m) {
  // A running mission needs no mark, while one in planning counts only with a boolean true under
  // auto.
  if (m.status == "running") return true;
  const Json* flag = m.extra.find("auto");
  return m.status == "planning" && flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

}  // namespace

std::optional<std::string> goal_loop_stop_decision(const std::filesystem::path& hub_folder, std::int64_t mission_id,
                                                   double now) {
  auto stored = hub::read_mission_file(hub_folder, mission_id);
  if (!stored) return std::nullopt;
  hub::Mission m = *stored;
  const Json* loop = m.extra.find("goalLoop");
  if (loop == nullptr || !loop->is_boolean() || !loop->get<bool>()) return std::nullopt;
  if (!is_active(m) || m.finished == true || m.conflict == true || m.stuck == true || m.paused == true || m.blocked)
    return std::nullopt;
  GoalProgress step = update_goal_progress(m, now);
  // Returning before the save leaves the stored streak at 3, so another stop without progress
  // reaches 4 and ends the turn again.
  if (step.verdict == GoalVerdict::stop) return std::nullopt;
  m.extra.set("nudgedAt", std::isfinite(now) ? Json(now) : Json());
  auto saved = hub::save_mission(hub_folder, std::move(m));
  // Blocking without a saved streak would let the loop go on uncounted, so a failed save lets the
  // turn end.
  if (!saved) return std::nullopt;
  auto hub = open_hub(hub_folder);
  if (!hub) return std::nullopt;
  bool progressed = step.verdict == GoalVerdict::progressed;
  std::string text = goal_continuation_text(*hub, *saved, step.streak, progressed);
  system::log_line("mission", fmt::format("mission {}: goal-loop Stop hook blocked turn end (progressed={}, "
                                          "no_progress_streak={}/{})",
                                          mission_id, progressed, step.streak, kGoalLoopStallLimit));
  return text;
}

}  // namespace bm::mission
