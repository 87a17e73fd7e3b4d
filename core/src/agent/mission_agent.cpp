/*
 * Picks the agent, effort and model for a mission from one read of the hub folder's defaults,
 * settling the agent first because the other two are looked up under its name.
 */
#include "agent/mission_agent.h"

#include <optional>

#include "agent/engine_defaults.h"
#include "agent/engine_fallback.h"
#include "system/text.h"

namespace bm::agent {

MissionAgentChoice choose_mission_agent(const std::filesystem::path& hub_folder,
                                        const std::optional<std::string>& requested) {
  ProjectAgentDefaults defaults = read_agent_defaults(hub_folder);
  MissionAgentChoice choice;
  if (requested && !system::trim(*requested).empty())
    choice.agent = std::string(system::trim(*requested));
  else if (defaults.agent)
    choice.agent = *defaults.agent;
  else
    choice.agent = default_agent();
  choice.effort = "default";
  // An agent with no entry of its own keeps "default" and no model, whatever is set for others.
  if (auto it = defaults.agents.find(choice.agent); it != defaults.agents.end()) {
    if (it->second.effort) choice.effort = *it->second.effort;
    choice.model = it->second.model;
  }
  return choice;
}

}  // namespace bm::agent
