#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace bm::git {

// The arguments a process was started with, its program first: from /proc, else from
// "ps" (whose output cannot keep an argument holding a blank whole). Empty when
// nothing could be learned; never fails.
std::vector<std::string> process_command_line(std::uint32_t pid);

}  // namespace bm::git
