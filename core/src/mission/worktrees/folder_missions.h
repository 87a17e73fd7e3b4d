#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bm::mission {

// The hub's missions that are not merged and work in the folder, in the hub's order.
std::vector<std::int64_t> open_missions_in_folder(const std::filesystem::path& hub, const std::filesystem::path& folder);

// The issue key the work in a folder belongs to: the checked-out branch when it reads as
// the hub's ticket prefix, a dash and a number; else the issue of the first open mission
// working there; else none.
std::optional<std::string> ticket_key_for_folder(const std::filesystem::path& hub, const std::filesystem::path& folder);

}  // namespace bm::mission
