// Which running missions have a live agent session that has gone quiet at its prompt:
// the host still runs, nothing was printed for two minutes and the agent's last turn
// is finished.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>

namespace bm::app::sessions {

struct IdleMissionSessions {
  std::set<std::uint64_t> missions;   // a live session and no busy one
  std::optional<double> next_check;   // Unix seconds: when a busy session turns quiet
};

// One pass over the data folder's sessions of the hub; `only` limits the answer to
// those missions (an empty set answers at once).
IdleMissionSessions idle_mission_sessions(const std::filesystem::path& data_folder,
                                          const std::filesystem::path& hub_folder,
                                          const std::optional<std::set<std::uint64_t>>& only);

}  // namespace bm::app::sessions
