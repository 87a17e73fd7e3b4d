#pragma once
#include <filesystem>
#include <string_view>

#include "hub/hub_folders.h"

namespace bm::hub {

// The data folder that holds a hub: its grandparent when the hub lies in a "hub"
// folder, else the data folder of this process.
std::filesystem::path hub_data_dir(const std::filesystem::path& hub);

// Whether a lower-cased query names the project: its folder's last name, its hub
// folder name with or without the hash.
bool project_hub_matches(std::string_view lowered_query, const hub::ProjectHub& project);

}  // namespace bm::hub
