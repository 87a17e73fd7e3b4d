/*
 * Runs the order whose id is the single argument; status 2 means bad arguments, 1 a failed run.
 */
#include "subcommands/hq_worker_command.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <ostream>

#include "bot/hq/hq_jobs.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::mcp {

int hq_worker_command(const Invocation& call) {
  std::optional<std::int64_t> id;
  if (call.args.size() == 1) id = system::parse_plus_unsigned<std::int64_t>(call.args[0]);
  if (!id) {
    call.io.err << "usage: brindlemor-zor hq-worker <order id>\n" << std::flush;
    return 2;
  }
  if (auto ran = bot::run_hq_job(system::data_dir(), *id); !ran) {
    // The reason for a failure goes to the log rather than standard error, which carries only the
    // usage text.
    system::log_line("hq", fmt::format("order {}: detached hq-worker failed: {}", *id, ran.error()));
    return 1;
  }
  return 0;
}

}  // namespace bm::mcp
