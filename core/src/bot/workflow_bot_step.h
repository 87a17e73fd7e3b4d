#pragma once
#include "workflow/run_driver.h"

namespace bm::bot {

// A workflow's "bot" step: the run's bot steps become one mission of the named bot
// (folded into the run's open mission when a later attempt of the run finds it), the
// request is posted in the bot's channel, and with `wait` the run holds until the
// mission is merged and hands its branch, commit and summary to the later steps.
workflow::StepOutcome run_bot_step(const workflow::StepCall& call);

// Gives the run context its bot-step runner.
void register_bot_step_runner(workflow::RunContext& context);

}  // namespace bm::bot
