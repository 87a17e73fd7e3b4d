// The lock the companion holds while it runs a mission without the app; while someone
// else holds it, this program does not start that mission.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "system/unique_fd.h"

namespace bm::app::missions {

// ".appless-<id>.lock" in the hub folder under a non-blocking exclusive lock; none when
// another holder has it or the file cannot be opened. Closing the file releases it.
std::optional<system::UniqueFd> take_appless_lock(const std::filesystem::path& hub_folder, std::int64_t mission_id);

}  // namespace bm::app::missions
