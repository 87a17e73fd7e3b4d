/*
 * Reads the status first; the extra key counts only while planning, and only as a JSON `true`, so
 * text or a number there means inactive.
 */
#include "hub/mission_active.h"

namespace bm::hub {

bool mission_is_active(const Mission& mission) {
  if (mission.status == "running") return true;
  if (mission.status != "planning") return false;
  const Json* flag = mission.extra.find("auto");
  return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

}  // namespace bm::hub
