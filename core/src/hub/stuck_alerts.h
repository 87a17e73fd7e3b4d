#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace bm::hub {

// Closes (removes) the alerts of the hub's `alerts` folder raised for a mission that
// was stuck in the given way: files whose names end in "-<kind>-<id>.json". Gives how
// many were closed.
std::size_t close_stuck_alerts(const std::filesystem::path& hub_folder, std::int64_t mission_id, std::string_view kind);

}  // namespace bm::hub
