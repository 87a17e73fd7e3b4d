/*
 * Lets the user declare a mission finished. It loads the mission, refuses one that is not started,
 * has no criteria or is paused, clears the marks of earlier attempts in memory and saves once.
 * Stuck alerts are closed after that save, so a failed save leaves them open.
 */
#include "mission/abort/finish_by_hand.h"

#include <fmt/format.h>
#include <optional>

#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "hub/stuck_alerts.h"
#include "mission/launch/mission_refusals.h"
#include "mission/launch/run_marks.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::mission {

[[nodiscard]] std::expected<hub::Mission, std::string> finish_mission_by_user(const Hub& hub, std::int64_t mission_id) {
  auto read = hub::read_mission_file(hub.hub_folder, mission_id);
  if (!read || !read->directory || read->criteria.empty())
    return std::unexpected(std::string(system::ui_is_korean() ? "먼저 작업을 시작하고 완료 기준을 정해 주세요."
                                                              : "Start the mission and set its criteria first."));
  hub::Mission mission = std::move(*read);
  if (auto refusal = refuse_paused_mission(mission, "finished")) return std::unexpected(*refusal);

  if (mission.status == "planning") mission.status = "running";
  // The kind is read before the marks are erased, since closing the alerts needs it later. It
  // stays empty when the mission was not stuck or the kind is not a string.
  std::optional<std::string> stuck_kind;
  if (mission.stuck.value_or(false))
    if (const Json* kind = mission.extra.find("stuckKind"); kind && kind->is_string())
      stuck_kind = kind->get<std::string>();
  mission.stuck.reset();
  for (const char* key : {"stuckReason", "stuckKind", "stuckAt"}) mission.extra.remove(key);
  mission.finished = true;
  // Cleared rather than set to false: the mission waits for a grade and has not failed one.
  mission.graded.reset();
  mission.blocked.reset();
  mission.regrades.reset();
  mission.conflict.reset();
  for (const char* key : {"leftWork", "leftWorkAgedAt", "blockedAt", "blockedTries", "otherSentBack"})
    mission.extra.remove(key);
  clear_run_marks(mission);
  mission.grader = "desktop";

  auto saved = hub::save_mission(hub.hub_folder, std::move(mission));
  if (!saved) return std::unexpected(saved.error());

  std::string cleared;
  if (stuck_kind) {
    std::size_t closed = hub::close_stuck_alerts(hub.hub_folder, mission_id, *stuck_kind);
    cleared = fmt::format(" (stuck mark '{}' cleared, {} alert(s) closed)", *stuck_kind, closed);
  }
  system::log_line("mission", fmt::format("{} finished by the user: waits to be graded{}", mission_id, cleared));
  return saved;
}

}  // namespace bm::mission
