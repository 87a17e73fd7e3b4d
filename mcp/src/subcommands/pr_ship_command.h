#pragma once
#include "subcommands/subcommand.h"

namespace bm::mcp {

// `pr-ship record --branch <ship-branch> --tip <sha> --url <pr-url> [--base <main>]
// [--work <work>] [--project <path>]`: one entry into the project's ship pull-request
// ledger. 0 recorded, 1 the ledger could not be written, 2 usage.
int pr_ship_record_command(const Invocation& call);

}  // namespace bm::mcp
