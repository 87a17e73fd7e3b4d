/*
 * Runs the takeover on the folder in the first argument, or on the default data folder.
 */
#include "subcommands/app_hang_command.h"

#include "merge/app_hang_takeover.h"
#include "system/paths.h"

namespace bm::mcp {

int app_hang_takeover_command(const Invocation& call) {
  return merge::run_takeover(call.args.empty() ? system::data_dir() : std::filesystem::path(call.args.front()));
}

}  // namespace bm::mcp
