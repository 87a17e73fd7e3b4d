#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "hub/mission_record.h"

namespace bm::hub {

// The one writer of mission files. Refuses a status other than planning, running,
// waiting or merged; applies the standing rules against the stored copy (merged stays
// merged, the wait, the merge-line marks and times); replaces the file through a
// temporary sibling and a rename; then announces the mission's events and brings its
// issue card in step. Gives the record exactly as written.
[[nodiscard]] std::expected<Mission, std::string> save_mission(const std::filesystem::path& hub_folder, Mission mission);

// Claims the clean-up of the mission's worktree for this process (`cleanupPid`,
// `cleanupAt`) and saves the mission.
[[nodiscard]] std::expected<void, std::string> claim_mission_cleanup(const std::filesystem::path& hub_folder, Mission& mission);
// Notes one more blocked attempt (`blockedAt` now, `blockedTries` plus one) in memory.
void mark_mission_blocked(Mission& mission);

// The file of a mission in a hub: <hub>/missions/<id>.json.
std::filesystem::path mission_file_path(const std::filesystem::path& hub_folder, std::int64_t id);

// An independent copy, field by field.
Mission clone_mission(const Mission& mission);

// The run state the engine reads most, from the typed fields and the extra keys; a value
// of another form reads as absent. Built fresh on every call.
struct MissionStateFields {
  std::optional<double> lined;
  std::optional<double> updated;
  std::optional<std::int64_t> cleanup_pid;
  std::optional<double> cleanup_at;
  bool merged_commit = false;
  std::optional<Found> left_work;
  std::optional<std::uint64_t> left_work_aged_at;
  std::optional<double> blocked_at;
  std::optional<std::int64_t> blocked_tries;
  std::string status;
  std::int64_t id = 0;
  std::optional<std::string> blocked;
  std::optional<std::string> directory;
  std::optional<std::string> branch;
  std::optional<std::string> base_directory;
  std::optional<std::string> base_branch;
  bool paused = false;
  std::optional<bool> finished;
  std::optional<bool> stuck;
  std::optional<bool> conflict;
};
using MissionRunState = MissionStateFields;
MissionStateFields mission_state_fields(const Mission& mission);

}  // namespace bm::hub
