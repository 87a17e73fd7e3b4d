#pragma once
#include "subcommands/subcommand.h"

namespace bm::mcp {

// `hq-worker <order id>`: runs one order of the Zoderiz UD chat to its answer, as the
// desktop program's worker thread does, in a process that outlives the desktop program.
int hq_worker_command(const Invocation& call);

}  // namespace bm::mcp
