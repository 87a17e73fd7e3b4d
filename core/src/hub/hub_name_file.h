#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace bm::hub {

// The project's display name kept in the hub's `name` file, trimmed; none when the
// file is missing, unreadable or blank.
std::optional<std::string> read_hub_name_file(const std::filesystem::path& hub_folder);

}  // namespace bm::hub
