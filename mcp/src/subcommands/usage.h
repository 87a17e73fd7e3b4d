#pragma once
#include <string>

namespace bm::mcp {

// The usage text, 34 lines without a final line end, printed as it stands.
const std::string& usage_text();

}  // namespace bm::mcp
