// The per-mission lock that keeps a mission from being started twice: by the desktop
// program's queued starts and by the companion's run of a mission while the app is
// closed. Only the advisory lock on the file counts; the file itself stays.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "system/unique_fd.h"

namespace bm::reliability {

// ".appless-<id>.lock" in the hub folder, the id in decimal.
std::filesystem::path appless_lock_path(const std::filesystem::path& hub_folder, std::int64_t mission_id);

// The lock file (made when missing, mode 0666 before the umask) under a non-blocking
// exclusive lock; none when another holder has it or the file cannot be opened. Closing
// the file releases the lock, and so does the end of the process.
std::optional<system::UniqueFd> take_appless_lock(const std::filesystem::path& hub_folder, std::int64_t mission_id);

// True while someone else holds the mission's lock; a missing lock file, or one that is
// no regular file, is held by nobody.
bool appless_run_held(const std::filesystem::path& hub_folder, std::int64_t mission_id);

}  // namespace bm::reliability
