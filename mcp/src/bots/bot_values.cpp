/*
 * Picks single values out of workflow steps, JSON and argument texts, giving none or false where
 * the value is absent or of another type.
 */
#include "bots/bot_values.h"

#include <optional>

#include "system/text.h"

namespace bm::mcp {

std::optional<std::string> first_agent_step_check(const workflow::Workflow& definition) {
  for (const auto& step : definition.steps) {
    if (step.kind != "agent" || !step.unless) continue;
    std::string_view check = system::trim(*step.unless);
    // A blank check doesn't end the search; the next agent step gets its turn.
    if (!check.empty()) return std::string(check);
  }
  return std::nullopt;
}

std::optional<std::string> json_text_field(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find("channel");
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Trimming and lowering make " WorkFlow " compare equal to "workflow".
std::string trimmed_lower_ascii(std::string_view text) { return system::to_lower_ascii(system::trim(text)); }

bool is_workflow_word(std::string_view text) { return trimmed_lower_ascii(text) == "workflow"; }

}  // namespace bm::mcp
