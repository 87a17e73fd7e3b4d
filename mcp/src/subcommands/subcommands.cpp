/*
 * Turns the first one or two words of a command line into a handler to run. Each row of a constant
 * table pairs those words with a function, and find_subcommand walks the rows in order and returns
 * the first that fits, so a row with a second word has to stand before the catch-all row of the
 * same name. The handlers defined here are thin: they print a fixed text or start a server or host
 * on the streams in the Invocation, and return the exit status as an int.
 */
#include <optional>
#include <ostream>

#include "subcommands/app_hang_command.h"
#include "subcommands/board_tidy_command.h"
#include "subcommands/appless_command.h"
#include "subcommands/brief_command.h"
#include "subcommands/guard_edit_command.h"
#include "subcommands/guard_git_command.h"
#include "subcommands/hq_worker_command.h"
#include "subcommands/host_args.h"
#include "subcommands/hub_bridge.h"
#include "subcommands/inbox_hook.h"
#include "computer/app_mcp.h"
#include "sim/bench_serve.h"
#include "browser/browser_mcp.h"
#include "mission_tools/mission_check.h"
#include "mission_tools/prerun.h"
#include "reliability/crash_guard.h"
#include "server/server.h"
#include "subcommands/subcommand.h"
#include "system/usage_ledger.h"
#include "system/version.h"
#include "subcommands/usage.h"
#include "subcommands/vault_env_command.h"
#include "subcommands/mission_command.h"
#include "subcommands/pr_ship_command.h"
#include "subcommands/to_main_command.h"
#include "subcommands/workflow_refresh_command.h"
#include "subcommands/workflow_run_command.h"

namespace bm::mcp {
namespace {

int print_usage(const Invocation& call) {
  // The flush comes before the stream is tested, so a write that fails only when the buffered
  // bytes leave, as on a closed pipe, still ends with 1.
  call.io.out << usage_text() << '\n' << std::flush;
  return call.io.out ? 0 : 1;
}

int print_version(const Invocation& call) {
  call.io.out << "brindlemor-zor " << system::kVersion << '\n' << std::flush;
  return call.io.out ? 0 : 1;
}

int print_tcc_owner(const Invocation& call) {
  call.io.out << "app entry\n" << std::flush;
  return call.io.out ? 0 : 1;
}

// `pr-ship` with no operation it knows, or none at all.
int pr_ship_usage(const Invocation& call) {
  call.io.err << "Usage: brindlemor-zor pr-ship <record|heal|find-open> ...\n" << std::flush;
  return 2;
}

// The entry has checked the words already.
int host_command(const Invocation& call) {
  // Arguments that do not parse end with 2 before any host is started; otherwise the status is
  // whatever start_host returns.
  auto parsed = parse_host_args(call.args);
  return parsed ? agent::start_host(*parsed, call.io.err) : 2;
}

// The browser tools' server; its tool calls are counted into the telemetry before it ends.
int browser_mcp_command(const Invocation& call) {
  // Serving blocks here until it returns, so the flush below covers the calls made meanwhile. The
  // result of that flush is dropped and cannot change the status.
  browser::browser_mcp_serve(call.io.in_fd, call.io.out);
  (void)system::flush_telemetry();
  return 0;
}

// The app tools' server: real apps on the accessibility bus, the simulated bench form
// with BRINDLEMOR_ZOR_SIM=1, or the benchmark task BRINDLEMOR_ZOR_BENCH names.
int app_mcp_command(const Invocation& call) {
  // One state is shared by the bench set-up, the serving call and the callback after it. It lives
  // in this frame, so it has to be declared before whatever refers to it.
  computer::AppToolState state;
  sim::install_default_sim_app();
  auto bench = sim::BenchServer::from_environment(state);
  // The variant holds either a refusal text or an optional server. A refusal ends with 2 before
  // anything is served.
  if (auto* refused = std::get_if<std::string>(&bench)) {
    call.io.err << "brindlemor-zor app-mcp: " << *refused << "\n";
    return 2;
  }
  // This is a reference into `bench`, and the callback below captures it by reference in turn, so
  // `bench` must stay in place and unassigned until app_mcp_serve returns.
  auto& server = std::get<std::optional<sim::BenchServer>>(bench);
  app_mcp_serve(call.io.in_fd, call.io.out, state, [&server](const computer::AppToolState& served) {
    // Without a bench the optional is empty and the callback does nothing.
    if (server) server->after_call(served);
  });
  return 0;
}

// The whole list, "--crash-guard" first, as the desktop program's guard reads it.
int crash_guard_command(const Invocation& call) { return reliability::run_crash_guard(call.args, call.io.err); }

using enum Handed;
using enum Status;

// A row without a handler names a subcommand whose body is not in this build: the
// entry answers it with "not available" and status 2. A subcommand nothing can run yet
// has no row at all.
constexpr Subcommand kSubcommands[] = {
    {"mcp", "", nothing, kCloses | kCacheOff | kMailWait, mcp_command, always_zero},
    {"browser-mcp", "", nothing, kCloses | kCacheOff, browser_mcp_command, always_zero},
    {"app-mcp", "", nothing, kCloses | kCacheOff | kMailWait, app_mcp_command, handler},
    {"workflow", "run", after_word, kCloses | kCacheOff, workflow_run_command, handler},
    {"workflow", "refresh", after_word, kNoPrep, workflow_refresh_command, handler},
    {"brindlemor-to-main", "", rest, kNoPrep, to_main_command, handler},
    {"pr-report", "", rest, kNoPrep, pr_report_command, handler},
    {"pr-watch", "", rest, kNoPrep, pr_watch_command, handler},
    {"pr-ship", "record", after_word, kNoPrep, pr_ship_record_command, handler},
    {"pr-ship", "find-open", after_word, kNoPrep, pr_ship_find_open_command, handler},
    {"pr-ship", "heal", after_word, kNoPrep, pr_ship_heal_command, handler},
    {"pr-ship", "", rest, kNoPrep, pr_ship_usage, handler},
    {"mission", "", rest, kNoPrep, mission_command, handler},
    {"app-hang-takeover", "", data_dir, kCacheOff, app_hang_takeover_command, handler},
    {"board-tidy", "", rest, kNoPrep, board_tidy_command, handler},
    {"host", "", host, kCloses, host_command, handler},
    {"hub-bridge", "", rest, kCloses, hub_bridge_command, handler},
    {"mission-check-run", "", nothing, kNoPrep, mission_check_run_command, handler},
    {"prerun-run", "", rest, kNoPrep, prerun_run_command, handler},
    {"vault-env", "", rest, kNoPrep, vault_env_command, always_zero},
    {"brief", "", rest, kNoPrep, brief_command, handler},
    {"appless-start", "", rest, kNoPrep, appless_start_command, handler},
    {"hq-worker", "", rest, kCloses | kCacheOff | kMailWait, hq_worker_command, handler},
    {"guard-git", "", rest, kNoPrep, guard_git_command, handler},
    {"guard-edit", "", rest, kNoPrep, guard_edit_command, always_zero},
    {"inbox-hook", "", rest, kNoPrep, inbox_hook_subcommand, always_zero},
    {"--crash-guard", "", whole_list, kCloses | kCacheOff, crash_guard_command, handler},
    {"tcc-owner", "", nothing, kNoPrep, print_tcc_owner, handler},
    {"--version", "", nothing, kNoPrep, print_version, handler},
    {"-h", "", nothing, kNoPrep, print_usage, handler},
    {"--help", "", nothing, kNoPrep, print_usage, handler},
    {"help", "", nothing, kNoPrep, print_usage, handler},
};

}  // namespace

// The span points at a constant with static storage, so it and the row pointers taken from it stay
// valid for the whole run.
std::span<const Subcommand> subcommands() { return kSubcommands; }

// With {"pr-ship", "heal"} the record and find-open rows fail on the second word and the heal row
// is returned. {"pr-ship", "x"} falls through to the row with an empty word, whose handler prints
// the usage. {"workflow"} alone gives null, since both workflow rows need a second word. The
// result points into `table` and lasts no longer than the table does.
const Subcommand* find_subcommand(std::span<const Subcommand> table, std::span<const std::string> args) {
  if (args.empty()) return nullptr;
  for (const auto& row : table) {
    if (args[0] != row.name) continue;
    // The size is tested before args[1] is read, so a lone first word cannot read past the end.
    if (row.word.empty() || (args.size() >= 2 && args[1] == row.word)) return &row;
  }
  return nullptr;
}

// Joins the words as they are typed: "workflow run" for a row with a second word, plain "mcp" for
// one without.
std::string subcommand_label(const Subcommand& row) {
  std::string label(row.name);
  if (!row.word.empty()) {
    label += ' ';
    label += row.word;
  }
  return label;
}

}  // namespace bm::mcp
