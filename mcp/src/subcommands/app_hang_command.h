#pragma once
#include "subcommands/subcommand.h"

namespace bm::mcp {

// `app-hang-takeover`: grades and merges in the desktop program's place while it is hung
// or not running; the data folder is the one argument. Always 0.
int app_hang_takeover_command(const Invocation& call);

}  // namespace bm::mcp
