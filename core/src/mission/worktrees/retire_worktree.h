// Retiring a mission's checkout once the mission is done with it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "mission/hub_context.h"

namespace bm::mission {

// Finds the checkout that really holds the branch, then: in the project's own checkout
// only the mission's session ends; a folder already gone is pruned from git's records;
// otherwise its sessions and processes end and the folder goes back (pool or removal).
void retire_mission_worktree(const Hub& hub, std::int64_t mission, const std::filesystem::path& saved_folder,
                             std::string_view branch, const std::filesystem::path& project_folder);

}  // namespace bm::mission
