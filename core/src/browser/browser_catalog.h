// The ten browser tools as agents see them: names, descriptions and argument schemas.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/json.h"

namespace bm::browser {

// The catalog as one compact JSON list with every object's keys in alphabetical order;
// written unchanged as the answer to "tools/list".
extern const std::string_view kBrowserToolCatalogText;

// One tool definition: {name, description, inputSchema: {type, properties, required}}.
Json tool_definition(std::string_view name, std::string_view description,
                     std::vector<std::pair<std::string, Json>> properties, std::vector<std::string> required);

// The same ten definitions as JSON values, in catalog order.
Json browser_tool_catalog();

// Exactly one of the ten names, compared whole and case-sensitively.
bool is_browser_tool(std::string_view name);

}  // namespace bm::browser
