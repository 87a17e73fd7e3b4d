#pragma once
#include "subcommands/subcommand.h"

namespace bm::mcp {

// `brief [--rev <commit>] <repo> <hub folder|-> <own ticket|-> <goal file>`: the
// goal's brief from the repository's history, one line each, then "ms <elapsed>".
int brief_command(const Invocation& call);

}  // namespace bm::mcp
