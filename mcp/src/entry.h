#pragma once
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace bm::mcp {

// The companion's one entry: the first argument names the subcommand; the result
// is the process exit status. Output goes through the given streams so tests read it.
int zor_main(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// The usage text, 34 lines, printed as it stands.
const std::string& usage_text();

}  // namespace bm::mcp
