#pragma once
#include "subcommands/subcommand.h"

namespace bm::mcp {

// `guard-git install <folder>` writes the main folder's guard hooks; `guard-git <hook>
// <folder> <hook arguments...>` is what those hooks run: a refusal goes to standard
// error with status 1, so git refuses the operation.
int guard_git_command(const Invocation& call);

}  // namespace bm::mcp
