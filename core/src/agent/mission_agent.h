// Which agent, reasoning effort and model run a mission the companion makes: the agent
// asked for, else the project's pinned one, else the system's default.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace bm::agent {

struct MissionAgentChoice {
  std::string agent;
  std::string effort;  // "default" when the project sets none
  std::optional<std::string> model;
  bool operator==(const MissionAgentChoice&) const = default;
};

// Reads the hub folder's agent defaults; writes and logs nothing.
MissionAgentChoice choose_mission_agent(const std::filesystem::path& hub_folder,
                                        const std::optional<std::string>& requested);

}  // namespace bm::agent
