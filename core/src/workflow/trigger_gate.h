#pragma once
#include <optional>
#include <string>

#include "system/json.h"

namespace bm::workflow {

// Whether a trigger value may be put on a workflow: null and {} take a trigger off and
// always may; a watch to set is refused until workflows can be triggered. Every writer
// of definitions (the window, the agents' tools) asks here.
std::optional<std::string> trigger_setting_refusal(const Json& trigger);

}  // namespace bm::workflow
