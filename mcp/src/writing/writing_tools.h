#pragma once
#include <string_view>

#include "system/json.h"

namespace bm::mcp {

// The built-in catalog of open-source writing tools: "about", "licenses",
// "multilingual" and "languages" ({"<code>": {"name", "sources"}}).
std::string_view writing_tools_catalog_text();
// Parsed once per process.
const Json& writing_tools_catalog();

}  // namespace bm::mcp
