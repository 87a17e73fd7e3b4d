#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "hub/mission_files.h"
#include "hub/mission_record.h"
#include "hub/record_scan.h"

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

// Every mission as a whole record, highest id first.
std::vector<hub::Mission> read_mission_records(const std::filesystem::path& hub_folder);

}  // namespace bm::hub
