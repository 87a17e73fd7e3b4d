#pragma once
#include "subcommands/subcommand.h"

namespace bm::mcp {

// `board-tidy --check|--mark [--project <path>]`: whether the project's to do column
// needs a tidy (0 fresh, 1 due), or records that it was tidied (0 saved, 1 not
// written); 2 for a wrong command line.
int board_tidy_command(const Invocation& call);

}  // namespace bm::mcp
