/*
 * Answers from the data folder's current settings at each call and keeps nothing between calls.
 */
#include "mission/grade_setting.h"

#include "system/app_settings.h"

namespace bm::mission {

bool grade_missions_on(const std::filesystem::path& data) {
  auto values = system::current_setting_values(data);
  return values["approval"] == "all" || values["mission_grading"] == "on";
}

}  // namespace bm::mission
