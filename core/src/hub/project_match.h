#pragma once
#include <string_view>
#include <vector>

#include "hub/hub_folders.h"

namespace bm::hub {

// The projects a query names, by the first rule that matches anything: exact hub
// folder name, then project folder path, then name (case-insensitive), then the
// project folder's last name or the hub folder name with or without its hash.
// Empty when nothing matches; several when a name rule matched more than one.
std::vector<ProjectHub> match_project_hub(const std::vector<ProjectHub>& hubs, std::string_view query);

}  // namespace bm::hub
