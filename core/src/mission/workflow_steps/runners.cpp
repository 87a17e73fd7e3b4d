#include "mission/workflow_steps/runners.h"

#include "mission/workflow_steps/agent_step.h"
#include "mission/workflow_steps/goal_loop.h"
#include "mission/workflow_steps/step_launch.h"

namespace bm::mission {

workflow::StepOutcome run_agent_step_call(const workflow::StepCall& call) {
  // The run's limited engines carry over from step to step and round to round.
  LimitedEngines limited;
  {
    std::lock_guard lock(call.context.slots->mutex);
    limited = call.context.slots->limited_engines;
  }
  workflow::StepOutcome outcome =
      call.step.goal_loop == true
          ? run_goal_loop_step(call.context, call.step, call.workflow, call.run.id, call.source, limited, &call.handoff)
          : run_agent_step(call.context, call.step, call.workflow, call.run.id, call.source, limited, &call.handoff);
  std::lock_guard lock(call.context.slots->mutex);
  call.context.slots->limited_engines.insert(limited.begin(), limited.end());
  return outcome;
}

void register_workflow_step_runners(workflow::RunContext& context) {
  context.runners["shell"] = run_shell_step;
  context.runners["agent"] = run_agent_step_call;
}

}  // namespace bm::mission
