#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "mission/mission_record.h"

namespace bm::mission {

// The one writer of mission files. Refuses a status other than planning, running,
// waiting or merged; a mission stored as merged stays merged; `updated` becomes the
// time of saving; the file is replaced through a temporary sibling and a rename.
std::expected<void, std::string> save_mission(const std::filesystem::path& hub_folder, Mission mission);

// Claims the clean-up of the mission's worktree for this process (`cleanupPid`,
// `cleanupAt`) and saves the mission.
std::expected<void, std::string> claim_mission_cleanup(const std::filesystem::path& hub_folder, Mission& mission);
// Notes one more blocked attempt (`blockedAt` now, `blockedTries` plus one) in memory.
void mark_mission_blocked(Mission& mission);

// The file of a mission in a hub: <hub>/missions/<id>.json.
std::filesystem::path mission_file_path(const std::filesystem::path& hub_folder, std::int64_t id);

// An independent copy, field by field.
Mission clone_mission(const Mission& mission);

// The clean-up and left-work state kept in a mission's extra keys; a value of another
// form reads as absent.
struct MissionStateFields {
  std::optional<std::int64_t> cleanup_pid;
  std::optional<double> cleanup_at;
  bool merged_commit = false;
  std::optional<Found> left_work;
  std::optional<std::uint64_t> left_work_aged_at;
  std::optional<double> blocked_at;
  std::optional<std::int64_t> blocked_tries;
};
MissionStateFields mission_state_fields(const Mission& mission);

}  // namespace bm::mission
