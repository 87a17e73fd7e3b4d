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
#include "hub/mission_record.h"
#include "hub/mission_summary.h"

namespace bm::hub {

// The summary of one mission file through the summary cache; `reads` counts the files
// actually read. None for a missing, empty, unreadable or undecodable file.
std::shared_ptr<const MissionSummary> summarize_mission_file(const std::filesystem::path& hub_folder,
                                                             const std::filesystem::path& path,
                                                             std::optional<FileStamp> stamp,
                                                             std::atomic<std::uint64_t>& reads);

// The whole mission through the decoded-file cache; merged missions are not kept.
std::optional<hub::Mission> read_mission_cached(const std::filesystem::path& hub_folder,
                                                    const std::filesystem::path& path);
std::optional<hub::Mission> read_mission_file(const std::filesystem::path& hub_folder, std::int64_t id);

// Every mission file of the hub's `missions` folder, read in parallel, highest id first.
std::vector<std::shared_ptr<const MissionSummary>> read_missions(const std::filesystem::path& hub_folder);

}  // namespace bm::hub
