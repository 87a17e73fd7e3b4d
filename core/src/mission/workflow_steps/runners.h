#pragma once
#include "workflow/run_driver.h"

namespace bm::mission {

// Puts the runners of "shell" and "agent" steps into the context, so the run driver
// launches them; agent steps with the goal-loop setting run in rounds.
void register_workflow_step_runners(workflow::RunContext& context);

workflow::StepOutcome run_agent_step_call(const workflow::StepCall& call);

}  // namespace bm::mission
