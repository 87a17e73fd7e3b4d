#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bm::git {

// The arguments a process was started with, its program first: from /proc, else from
// "ps" (whose output cannot keep an argument holding a blank whole). Empty when
// nothing could be learned; never fails.
std::vector<std::string> process_command_line(std::uint32_t pid);
// The arguments of a /proc "cmdline" text (NUL-separated), empty ones left out, each
// made valid UTF-8.
std::vector<std::string> split_command_line(std::string_view bytes);

}  // namespace bm::git
