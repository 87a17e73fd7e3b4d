/*
 * Checks a mission's state before an action: an empty result means no objection, otherwise it
 * holds the sentence to show. The log line is in English and carries the mission id, while the
 * sentence follows the interface language. Neither check changes the mission.
 */
#include "mission/launch/mission_refusals.h"

#include <fmt/format.h>
#include <optional>

#include "system/language.h"
#include "system/log.h"

namespace bm::mission {

std::optional<std::string> refuse_paused_mission(const hub::Mission& mission, std::string_view action) {
  // An unset paused field counts as not paused.
  if (!mission.paused.value_or(false)) return std::nullopt;
  system::log_line("mission", fmt::format("{} not {}: mission is paused", mission.id, action));
  return std::string(system::ui_is_korean() ? "일시 정지된 작업입니다. 먼저 작업을 재개해 주세요."
                                            : "This mission is paused. Resume it first.");
}

std::optional<std::string> refuse_waiting_mission(const hub::Mission& mission) {
  if (mission.status != "waiting") return std::nullopt;
  system::log_line("mission", fmt::format("{} not {}: its issue is waiting", mission.id, "started"));
  return std::string(system::ui_is_korean() ? "대기 중인 작업입니다. 티켓을 '할 일'로 옮긴 뒤 다시 해 주세요."
                                            : "This mission is waiting. Move its ticket back to todo first.");
}

}  // namespace bm::mission
