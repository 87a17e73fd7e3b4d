#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/file_stamp.h"
#include "mission/mission_record.h"

namespace bm::hub {

enum class MissionStatus : std::uint8_t { planning, running, merged, waiting, stopped, other };

// What a listing keeps of one mission file: immutable, shared with the summary cache.
struct MissionSummary {
  std::int64_t id = 0;
  std::string title;
  MissionStatus status_code = MissionStatus::other;
  std::string other_status;  // only for MissionStatus::other
  std::optional<std::string> display_title;
  std::optional<std::string> waiting_on;
  mission::CriteriaTally criteria;
  std::optional<std::string> directory;  // dropped for a merged mission in a pool slot
  std::optional<std::string> branch;
  std::optional<std::string> base_directory;
  std::optional<std::string> base_branch;
  std::optional<std::string> agent;
  std::optional<bool> finished;
  std::optional<double> lined;
  std::optional<bool> conflict;
  std::optional<std::string> blocked;
  std::optional<bool> stuck;
  std::optional<bool> queued;
  std::optional<bool> paused;
  std::optional<double> created;
  std::optional<double> updated;
  std::optional<std::string> bot;
  std::optional<std::string> memory_wait;
  std::optional<std::int64_t> cleanup_pid;
  std::optional<double> cleanup_at;
  bool merged_commit = false;
  std::optional<mission::Found> left_work;
  std::optional<std::uint64_t> left_work_aged_at;
  std::optional<double> blocked_at;
  std::optional<std::int64_t> blocked_tries;
  bool finished_as = false;

  std::string_view status() const;
};

MissionSummary summarize_mission_wire(mission::MissionWire wire);
// 72 plus each held text rounded up to 16, plus the nested values.
std::uint64_t summary_memory_size(const MissionSummary& summary);

// The summary of one mission file through the summary cache; `reads` counts the files
// actually read. None for a missing, empty, unreadable or undecodable file.
std::shared_ptr<const MissionSummary> summarize_mission_file(const std::filesystem::path& hub_folder,
                                                             const std::filesystem::path& path,
                                                             std::optional<FileStamp> stamp,
                                                             std::atomic<std::uint64_t>& reads);

// The whole mission through the decoded-file cache; merged missions are not kept.
std::optional<mission::Mission> read_mission_cached(const std::filesystem::path& hub_folder,
                                                    const std::filesystem::path& path);
std::optional<mission::Mission> read_mission_file(const std::filesystem::path& hub_folder, std::int64_t id);

// Every mission file of the hub's `missions` folder, read in parallel, highest id first.
std::vector<std::shared_ptr<const MissionSummary>> read_missions(const std::filesystem::path& hub_folder);

// The record files (*.json, hidden temporary files left out) of a folder.
std::vector<std::filesystem::path> list_json_files(const std::filesystem::path& folder);

}  // namespace bm::hub
