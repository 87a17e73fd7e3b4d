#pragma once
#include "subcommands/subcommand.h"

namespace bm::mcp {

// `workflow refresh <project path> <workflow.json> [<workflow.json before the change>]`:
// brings the registered workflow of the file's name in line with the file, moving only
// what changed since the before file when one is given. 0 updated, unchanged or not
// registered; 1 usage, unreadable or invalid file, refused change or failed save.
int workflow_refresh_command(const Invocation& call);

}  // namespace bm::mcp
