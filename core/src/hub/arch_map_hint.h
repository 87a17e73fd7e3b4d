#pragma once

#include <filesystem>
#include <string>

namespace bm::hub {

// The sentence that sends an agent to the project's architecture map before it searches
// the code; empty when the hub has no readable map (`archmap/map.json`).
std::string arch_map_hint(const std::filesystem::path& hub_folder, const std::filesystem::path& work_folder);

}  // namespace bm::hub
