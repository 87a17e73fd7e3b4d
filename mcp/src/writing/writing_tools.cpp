/*
 * Parses the built-in catalog text on the first call and hands every caller the same object.
 */
#include "writing/writing_tools.h"

namespace bm::mcp {

const Json& writing_tools_catalog() {
  // With exceptions off, malformed text gives a discarded value instead of a throw.
  static const Json catalog = Json::parse(writing_tools_catalog_text(), nullptr, /*allow_exceptions=*/false);
  return catalog;
}

}  // namespace bm::mcp
