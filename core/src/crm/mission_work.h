#pragma once
#include <optional>

#include "mission/mission_record.h"

namespace bm::crm {

// When a mission's work began and ended, as far as its record tells.
struct MissionWorkSummary {
  std::optional<double> created;
  std::optional<double> finished_at;  // lined, else lineSince, else updated
  bool work_began = false;
};

MissionWorkSummary mission_work_summary(const mission::Mission& mission);

}  // namespace bm::crm
