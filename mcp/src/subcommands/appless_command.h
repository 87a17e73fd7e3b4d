#pragma once
#include "subcommands/subcommand.h"

namespace bm::mcp {

// `appless-start <hub folder> <mission id>`: starts the queued mission's agent while the
// desktop program is closed and waits for it; 1 when the agent ended with a failure, 2
// on bad arguments, else 0.
int appless_start_command(const Invocation& call);

}  // namespace bm::mcp
