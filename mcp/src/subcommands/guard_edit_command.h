#pragma once
#include "subcommands/subcommand.h"

namespace bm::mcp {

// `guard-edit [folder]`: the agent tool's hook event on standard input, the guard's
// answer (if any) on standard output. The entry fixes the status at 0.
int guard_edit_command(const Invocation& call);

}  // namespace bm::mcp
