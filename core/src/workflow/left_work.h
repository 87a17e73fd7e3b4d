#pragma once
#include <optional>

#include "hub/mission_record.h"
#include "workflow/run_record.h"

namespace bm::workflow {

// The work a failed step left behind: its "leftWork" marker when the step failed and
// the marker reads as a `Found`; none otherwise.
std::optional<hub::Found> left_work_state(const workflow::StepResult& result);

}  // namespace bm::workflow
