// A launched mission's agent run to its end with no window and no terminal: the agent
// tool's one-shot command line as a child of this process, in the mission's worktree.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hub/mission_record.h"
#include "mission/board/issue_start_plan.h"

namespace bm::mission {

// What `launch_mission` gives: the mission as launched and its start order.
using MissionLaunch = std::pair<hub::Mission, IssueStartPlan>;

// The command line to run for a launch, program first; none when there is nothing to run.
using AgentCommandProvider = std::function<std::optional<std::vector<std::string>>(const MissionLaunch& launch)>;

struct HeadlessAgentOptions {
  // An agent that never ends would hold its mission for good.
  std::chrono::milliseconds limit = std::chrono::hours(4);
};

// Runs the provider's command in the launch's folder with the agent search path, the
// data folder as BRINDLEMOR_HOME and the engine as the agent's name, until it ends or the
// limit passes; the child's process group is ended on the way out either way. Logs the
// start and the end under "mission"; true when the agent exited with status 0.
bool run_headless_agent(const std::filesystem::path& data, const MissionLaunch& launch,
                        const AgentCommandProvider& agent_command, const HeadlessAgentOptions& options = {});

}  // namespace bm::mission
