#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/account_state.h"
#include "workflow/run_driver.h"

namespace bm::mission {

// The engine and signed-in account the engine choice picked for an agent step.
struct StepEngine {
  std::string engine;
  std::optional<agent::Account> account;
};

// Runs the process of one shell or agent step in the project folder with the step's
// environment (the vault's saved variables first, then the run's identity, the bot
// hand-off and the engine's own pairs) and turns what it left into the outcome. Inside
// the desktop program a shell step runs detached so a restart can take it over. Blocks
// until the process has ended; never fails: every failure is in the outcome.
workflow::StepOutcome run_process_step(const workflow::RunContext& context, const workflow::Step& step,
                                       const workflow::Workflow& workflow, std::int64_t run, std::string_view source,
                                       const std::optional<StepEngine>& engine, const workflow::BotHandoff* handoff,
                                       bool retry_allowed, const std::optional<std::string>& model);

// The runner of "shell" steps: a step left running by an earlier process is taken over,
// anything else is launched.
workflow::StepOutcome run_shell_step(const workflow::StepCall& call);

}  // namespace bm::mission
