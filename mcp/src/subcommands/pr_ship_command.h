#pragma once
#include "subcommands/subcommand.h"

namespace bm::mcp {

// `pr-ship record --branch <ship-branch> --tip <sha> --url <pr-url> [--base <main>]
// [--work <work>] [--project <path>]`: one entry into the project's ship pull-request
// ledger. 0 recorded, 1 the ledger could not be written, 2 usage.
int pr_ship_record_command(const Invocation& call);

// `pr-ship find-open --tip <sha> [--remote <remote>] [--main <main>] [--work <work>]
// [--project <path>]`: the URL of an open ship pull request that already covers the
// commit. 0 found, 1 none, 2 usage.
int pr_ship_find_open_command(const Invocation& call);

// `pr-ship heal [--remote <remote>] [--main <main>] [--work <work>] [--project <path>]`:
// moves the work done after a merged ship pull request onto main. 0 healed or nothing
// to do, 1 failure, 3 a rebase conflict (the files listed).
int pr_ship_heal_command(const Invocation& call);

// `pr-watch [--remote <remote>] [--work <work>] [--project <path>] [--json]`: queues
// follow-up missions for the failing checks, review feedback and conflicts of the work
// branch's open ship pull requests and prints what it found. 0 done or no gh, 1 failure.
int pr_watch_command(const Invocation& call);

// `pr-report --base <ref> --head <ref> [--project <path>] [--rule-reason <text>]
// [--format json|title|body]`: the pull request's title and body for the range.
// 0 printed, 1 failure, 2 usage.
int pr_report_command(const Invocation& call);

}  // namespace bm::mcp
