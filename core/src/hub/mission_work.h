#pragma once
#include <optional>

#include "hub/mission_record.h"

namespace bm::hub {

// When a mission's work began and ended, as far as its record tells.
struct MissionWorkSummary {
  std::optional<double> created;
  std::optional<double> finished_at;  // lined, else lineSince, else updated
  bool work_began = false;
};

MissionWorkSummary mission_work_summary(const hub::Mission& mission);

}  // namespace bm::hub
