#include "subcommands/inbox_hook.h"

#include <cstdlib>
#include <ostream>
#include <string>

#include "mission/goals/inbox_hook.h"
#include "system/posix.h"

namespace bm::mcp {

int inbox_hook_subcommand(const Invocation& call) {
  if (call.args.empty()) return 0;
  std::string input = system::posix::read_until_end(call.io.in_fd);
  if (auto answer = mission::run_inbox_hook(input, call.args[0])) {
    call.io.out << *answer << '\n' << std::flush;
    // Only a failed write of the answer ends the hook abnormally.
    if (!call.io.out) std::_Exit(1);
  }
  return 0;
}

}  // namespace bm::mcp
