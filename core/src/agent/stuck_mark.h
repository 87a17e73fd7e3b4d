#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "hub/mission_record.h"

namespace bm::agent {

// Marks a mission stuck in memory (`stuck`, `stuckReason`, `stuckKind`, `stuckAt`) and
// raises an alert for the user in the hub's `alerts` folder, named so that the alerts
// of one kind and mission can be closed together. The caller saves the mission.
void mark_mission_stuck(const std::filesystem::path& hub_folder, hub::Mission& mission, std::string_view kind,
                        const std::optional<std::string>& alert_text, std::string_view reason);

}  // namespace bm::agent
