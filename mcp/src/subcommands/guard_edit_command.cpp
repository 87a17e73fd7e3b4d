#include "subcommands/guard_edit_command.h"

#include <optional>
#include <ostream>

#include "git/edit_guard.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mcp {

int guard_edit_command(const Invocation& call) {
  std::string input = system::posix::read_until_end(call.io.in_fd);
  // Input that is not UTF-8 is no event at all.
  if (!system::is_valid_utf8(input)) input.clear();
  std::optional<std::string> folder;
  if (!call.args.empty()) folder = call.args.front();
  if (auto answer = git::guard_edit_hook(input, folder)) call.io.out << *answer << '\n' << std::flush;
  return 0;
}

}  // namespace bm::mcp
