#pragma once
#include <filesystem>
#include <span>

#include "bot/watch_outcome.h"
#include "shell/dispatcher.h"
#include "workflow/run_driver.h"

namespace bm::app::commands {

// Window commands that list a project's workflows with their run state, create, save
// and remove them, and run, follow and stop their runs.
std::span<const shell::CommandRow> workflows_commands();

// The context a run started from the window is driven in, with the step runners of
// every kind that has one.
workflow::RunContext window_run_context(const std::filesystem::path& workflows_dir,
                                        const std::filesystem::path& project_folder);

// Starts the run a woken workflow trigger asked for, with its news, on a thread of its
// own; a run that cannot start is logged.
void start_watched_workflow_run(const std::filesystem::path& hub, const bot::WakeJob& job);

// From now on a request handed to the name of a workflow's trigger ("@wf-3 deploy it")
// starts that workflow's run with the request as its news, the way a woken trigger does.
void install_trigger_starter();

}  // namespace bm::app::commands
