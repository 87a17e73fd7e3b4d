#pragma once
#include "subcommands/subcommand.h"

namespace bm::mcp {

// `mission open "<title start>"... [--project <path>]`: 0 when a planning or running
// mission's title begins with one of the words, else 1.
// `mission create [--project ...] [--title ...] (--goal ... | --goal-file ...) ...`: queues
// a new mission and prints one line of JSON. 0 made or deduped, 1 failure, 2 usage.
int mission_command(const Invocation& call);

}  // namespace bm::mcp
