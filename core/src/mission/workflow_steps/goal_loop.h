#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "mission/workflow_steps/agent_step.h"

namespace bm::mission {

// An agent step with the goal-loop setting runs round after round until the agent
// reports the goal complete or failed, is stopped, three rounds in a row change nothing
// in the project folder, six hours have passed, or the execution budget runs out.
inline constexpr int kGoalLoopStallRounds = 3;
inline constexpr std::int64_t kGoalLoopMaxSeconds = 21600;

workflow::StepOutcome run_goal_loop_step(const workflow::RunContext& context, const workflow::Step& step,
                                         const workflow::Workflow& workflow, std::int64_t run,
                                         std::string_view source, LimitedEngines& limited,
                                         const workflow::BotHandoff* handoff);

// HEAD, the porcelain status and a hash of the diff against HEAD of the folder.
std::string progress_fingerprint(const std::filesystem::path& folder);

}  // namespace bm::mission
