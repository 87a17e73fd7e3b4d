#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "mission/mission_record.h"
#include "system/json.h"
#include "wire/mission_view.h"

namespace bm::app::bodies {

// The window's record of one mission. `place` is its merge-line place, when it has one.
wire::MissionView build_mission_view(const mission::Mission& mission, std::optional<std::string> ticket,
                                     std::optional<std::int64_t> issue, std::optional<std::uint64_t> place = {});

// Every mission of the hub as the mission list answers it, newest first, with merge-line
// places and ticket keys; at most 50 merged ones. Never fails: unreadable files are
// left out.
Json mission_list(const std::filesystem::path& hub_folder);

}  // namespace bm::app::bodies
