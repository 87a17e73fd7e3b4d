#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace bm::merge {

// Writes an alert record for the mission into the hub's `alerts` folder.
void raise_mission_alert(const std::filesystem::path& hub, std::int64_t mission, std::string_view kind,
                         std::string_view title, std::string_view text);

}  // namespace bm::merge
