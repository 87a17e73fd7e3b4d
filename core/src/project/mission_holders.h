#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "hub/mission_files.h"

namespace bm::project {

// Who stamped a mission for clean-up, as its listing shows it.
struct MissionHolderView {
  std::int64_t id = 0;
  std::string directory;
  std::optional<std::int64_t> pid;  // cleanupPid
  std::optional<double> at;         // cleanupAt, seconds since 2001-01-01 UTC
};

MissionHolderView mission_holder_view(const hub::MissionSummary& mission);

// Whether the stamping process still holds the mission: for this process, whether it
// holds the mission's worktree now; for another, a stamp younger than 900 seconds of a
// process that still exists. `now` is seconds since 2001-01-01 UTC.
bool holder_alive(const MissionHolderView& view, double now);

// Marks a mission's worktree as held by this process while the returned guard lives.
class HeldMission {
 public:
  HeldMission(std::int64_t id, std::string directory);
  ~HeldMission();
  HeldMission(const HeldMission&) = delete;
  HeldMission& operator=(const HeldMission&) = delete;

 private:
  std::int64_t m_id;
  std::string m_directory;
};

// Advances whenever this process starts or stops holding a mission's worktree.
std::uint64_t held_missions_generation();

// The mission's base branch; none when it has none.
std::optional<std::string> mission_base_branch(const hub::MissionSummary& mission);

}  // namespace bm::project
