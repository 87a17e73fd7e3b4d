#include "workflow/trigger_gate.h"

namespace bm::workflow {

std::optional<std::string> trigger_setting_refusal(const Json& trigger) {
  if (trigger.is_null() || (trigger.is_object() && trigger.empty())) return std::nullopt;
  // A trigger's watch is read by the bot watch's trigger pass, which does not run them yet.
  return std::string("Triggers cannot be set in this build.");
}

}  // namespace bm::workflow
