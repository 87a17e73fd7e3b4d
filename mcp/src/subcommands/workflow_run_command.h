#pragma once
#include <filesystem>

#include "subcommands/subcommand.h"

namespace bm::mcp {

// The workflows folder of a project from its hub folder: "workflows/<hub name>" beside
// the "hub" folder that holds it (the data folder's in the usual layout). Creates nothing.
std::filesystem::path hub_workflows_dir(const std::filesystem::path& hub);

// `workflow run <project path> <id> [--retry]` (the routine launcher) and
// `workflow run <project path> <id> <hub folder>` (a tool's run at once): one run to its
// end. 0 succeeded or not due, 1 no such workflow or not started, 2 usage, 3 not succeeded.
int workflow_run_command(const Invocation& call);

}  // namespace bm::mcp
