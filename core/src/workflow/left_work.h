#pragma once
#include <optional>
#include <string>

#include "hub/mission_record.h"
#include "workflow/run_record.h"

namespace bm::workflow {

// The work a failed step left behind: its "leftWork" marker when the step failed and
// the marker reads as a `Found`; none otherwise.
std::optional<hub::Found> left_work_state(const workflow::StepResult& result);

// "{folder} has {n} uncommitted file(s): {files}".
std::string describe_left_work(const hub::Found& left);

}  // namespace bm::workflow
