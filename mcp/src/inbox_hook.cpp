#include "inbox_hook.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>

#include "agent/agent_inbox.h"

namespace bm::mcp {
namespace {

// Everything up to the end of input; a read error keeps what came before it.
std::string read_all(int fd) {
  std::string text;
  char block[8192];
  for (;;) {
    ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace

int inbox_hook_subcommand(const Invocation& call) {
  if (call.args.empty()) return 0;
  std::string input = read_all(call.io.in_fd);
  if (auto answer = agent::run_inbox_hook(input, call.args[0])) {
    call.io.out << *answer << '\n' << std::flush;
    // Only a failed write of the answer ends the hook abnormally.
    if (!call.io.out) std::_Exit(1);
  }
  return 0;
}

}  // namespace bm::mcp
