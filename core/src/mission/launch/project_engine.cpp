/*
 * Settles the engine first, then looks up effort and model under that engine's name in the
 * project's stored defaults.
 */
#include "mission/launch/project_engine.h"

#include <optional>

#include "agent/engine_defaults.h"
#include "agent/engine_fallback.h"

namespace bm::mission {

EngineDefaults project_engine_defaults(const mission::Hub& hub, const std::optional<std::string>& engine) {
  agent::ProjectAgentDefaults defaults = agent::read_agent_defaults(hub.hub_folder);
  EngineDefaults out;
  if (engine)
    out.engine = *engine;
  else
    out.engine = defaults.agent && !defaults.agent->empty() ? *defaults.agent : agent::default_agent();
  out.effort = "default";
  // An engine without an entry keeps the effort "default" and no model.
  if (auto it = defaults.agents.find(out.engine); it != defaults.agents.end()) {
    if (it->second.effort) out.effort = *it->second.effort;
    out.model = it->second.model;
  }
  return out;
}

}  // namespace bm::mission
