// The instructions and the exact command line of a helper agent, per engine.
#pragma once
#include <string>
#include <vector>

#include "agent/helper_limits.h"
#include "agent/helper_registry.h"

namespace bm::agent {

// What the helper is told about itself and its browser tools.
std::string helper_intro(const std::string& name);
// A text passed as one argument: a leading '-' gets a blank in front, so it is never
// read as an option.
std::string helper_text_argument(const std::string& text);
std::vector<std::string> build_helper_command(const HelperSpawn& spawn, const AgentConfigTargets& paths);

}  // namespace bm::agent
