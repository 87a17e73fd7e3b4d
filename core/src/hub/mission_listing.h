#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hub/mission_files.h"
#include "hub/mission_record.h"
#include "hub/record_scan.h"
#include "system/json.h"

namespace bm::hub {

using MissionMap = SidebarMemo<MissionSummary>;

struct MissionListing {
  std::vector<std::shared_ptr<const MissionSummary>> missions;  // highest id first
  std::size_t files = 0;                                         // numbered mission files found
  std::uint64_t parsed = 0;                                      // files read from disk
};

// As read_missions, and the caller's memo is replaced by what was read (emptied when
// the folder cannot be listed).
MissionListing sidebar_mission_scan(const std::filesystem::path& hub_folder, MissionMap& memo);

// One mission file as the autonomy scorecard reads it: its number, its `status` and
// every key of the file with its value.
struct HubMissionRecord {
  std::int64_t id = 0;
  std::string status;
  Json keys;
};
// Every mission file of the hub's `missions` folder that parses as an object, read in
// parallel, in number order.
std::vector<HubMissionRecord> load_hub_missions(const std::filesystem::path& hub_folder);

// Every mission as a whole record, highest id first.
std::vector<hub::Mission> read_mission_records(const std::filesystem::path& hub_folder);

}  // namespace bm::hub
