#pragma once
#include <string>

namespace bm::mcp {

// Everything the descriptor gives until its end; a read error ends the text there.
std::string read_all(int fd);

}  // namespace bm::mcp
