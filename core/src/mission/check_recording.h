// A check run's outcomes written into the mission's criteria, where the merge line reads
// them, with the mission's graded verdict.
#pragma once
#include <vector>

#include "mission/criterion_check.h"
#include "mission/mission_record.h"

namespace bm::mission {

// Changes the record in memory only (the caller saves it); returns whether every
// outcome passed (true for none) and stores that in `graded`.
bool record_check_outcomes(const std::vector<CheckOutcome>& outcomes, Mission& mission);

}  // namespace bm::mission
