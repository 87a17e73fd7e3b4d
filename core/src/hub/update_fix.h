#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace bm::hub {

// A mission opened to fix a failed update is listed in `update-fix.json` of the data
// folder; when it merges, its entry is marked and the held install is retried at once.

// The app registers what "check for an update now" does; nothing happens without one.
void set_update_check_trigger(std::function<void(const std::string& version)> trigger);
void fire_update_check_trigger(const std::string& version);

// Marks the first open fix entry of the mission as merged and clears the install
// record's retry time when it is for the same version; the entry's version, or none.
std::optional<std::string> fix_mission_merged(const std::filesystem::path& data, std::string_view hub_name,
                                              std::int64_t id);

}  // namespace bm::hub
