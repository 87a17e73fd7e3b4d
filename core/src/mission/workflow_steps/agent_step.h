#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "workflow/run_driver.h"

namespace bm::mission {

// The engines found at their usage limit during one run; every agent step adds to it.
using LimitedEngines = std::set<std::string>;

// One agent step: its `unless` check first (status 0 skips the agent), then the agent on
// an engine and account with usage left; on a usage limit, a lost server connection or
// a refused model it carries on with another account, model or engine while one is
// left, and records what it learned in the engines' limit and refusal records.
workflow::StepOutcome run_agent_step(const workflow::RunContext& context, const workflow::Step& step,
                                     const workflow::Workflow& workflow, std::int64_t run, std::string_view source,
                                     LimitedEngines& limited, const workflow::BotHandoff* handoff);

// The engine cannot take a step now because of its usage limit.
bool step_engine_at_limit(const workflow::RunContext& context, std::string_view engine);
// Whether a fallback candidate may take the step.
bool fallback_candidate_ok(const workflow::RunContext& context, const std::string& candidate);

}  // namespace bm::mission
