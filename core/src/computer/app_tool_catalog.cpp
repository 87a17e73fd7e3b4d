/*
 * Builds the tools/list definitions in table order, parsing each schema text and putting an empty
 * object where one fails to parse.
 */
#include "computer/app_tool_texts.h"
#include "computer/app_tools.h"

namespace bm::computer {

Json app_tool_definitions() {
  Json tools = Json::array();
  for (const auto& text : kAppToolTexts) {
    Json schema = parse_json(text.input_schema).value_or(Json::object());
    tools.push_back(Json{{"name", text.name}, {"description", text.description}, {"inputSchema", std::move(schema)}});
  }
  return tools;
}

}  // namespace bm::computer
