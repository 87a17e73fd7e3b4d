#pragma once
#include "subcommands/subcommand.h"

namespace bm::mcp {

// `inbox-hook <session folder>`: the agent tool's hook input on standard input, the
// hook answer (if any) on standard output. Without the folder nothing is read.
int inbox_hook_subcommand(const Invocation& call);

}  // namespace bm::mcp
