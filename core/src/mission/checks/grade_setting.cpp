#include "mission/checks/grade_setting.h"

#include "mission/launch/approval.h"
#include "system/app_settings.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mission {

bool grade_missions_on(const std::filesystem::path& data) {
  // The approval mode, not the stored setting alone: BRINDLEMOR_APPROVAL counts too.
  if (approval_mode(data) == "all") return true;
  return system::tailoring_values(data)["mission_grading"] == "on";
}

bool base_trust_on(const std::filesystem::path& data) {
  auto bytes = system::posix::read_file(data / "base-trust");
  return !bytes || system::trim(*bytes) != "off";
}

}  // namespace bm::mission
