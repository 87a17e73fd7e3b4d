#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mission/workflow_steps/step_tools.h"
#include "workflow/run_driver.h"

namespace bm::mission {

// The command line of one shell or agent step of a workflow run: a shell step's command
// under the user's login shell; an agent step's task (the run's trigger, the bot
// hand-off, the linked documents), the project's model and effort defaults, the
// main-branch guard and the workflow's rules, wrapped in a login shell.
struct BuiltStepCommand {
  std::vector<std::string> argv;  // the program first
  std::optional<std::string> effort;  // the resolved effort; none for "default"
  std::optional<StepMcpConfig> tools;  // the step's MCP servers, when it got them
  std::filesystem::path companion;  // with tools: the companion program that serves them
  std::optional<std::filesystem::path> browser;  // with tools: the browser server's program
};

// Nothing when the kind is neither "shell" nor "agent", or when the agent command
// builder has no command line for the engine.
std::optional<BuiltStepCommand> build_step_command(const workflow::RunContext& context, const workflow::Step& step,
                                                   const workflow::Workflow& workflow, std::int64_t run,
                                                   std::string_view source, const workflow::BotHandoff* handoff,
                                                   const std::vector<std::string>& saved_names);

// The document names of "[[name]]" links in a text, in order, each once.
std::vector<std::string> linked_document_names(std::string_view task);

// A copy of the run's trigger, taken under the slot's mutex.
std::optional<workflow::RunTrigger> copy_run_trigger(const workflow::RunContext& context);

// What earlier bot and decide steps of the run tell the later ones; empty for nothing.
std::string handoff_text(const workflow::BotHandoff& handoff);

// Text from outside the system, marked so the agent reads it as data; every ">>>"
// inside is written `closing` so the block cannot be closed from within.
std::string quoted_data(std::string_view text, std::string_view closing);

// The folder whose saved variables, project variable and work branch a step gets: the
// origin folder when the steps run in a worktree, else the project folder.
std::filesystem::path effective_project_folder(const workflow::RunContext& context);

// The folder whose edits the main-branch guard refuses for an agent step: the main
// checkout of the project folder when the steps run there, else the worktree they run in.
std::optional<std::filesystem::path> step_guarded_folder(const workflow::RunContext& context);
// The edit-guard hook for a claude or codex step (claude's settings before its "-p", codex's
// overrides before the last argument); other programs are left as they are.
void add_main_guard_hook_args(std::vector<std::string>& args, const std::filesystem::path& companion,
                              const std::filesystem::path& guarded);

// The resolved effort of a step: its own when it is a known effort, else the project's
// default for the engine, else "default".
std::string resolve_step_effort(std::string_view effort, const std::optional<std::string>& project_default);

}  // namespace bm::mission
