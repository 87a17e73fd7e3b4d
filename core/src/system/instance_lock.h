#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>

#include "system/io_error.h"
#include "system/unique_fd.h"

namespace bm::system {

// One desktop window per data folder: an exclusive advisory lock on `instance.lock`,
// whose content is the holder's process id (no line end) while it is held.

// The lock is held for as long as this lives; the system also lets go when the
// process ends, however it ends.
struct InstanceLockAcquired {
  UniqueFd file;
};
// Another open file holds the lock; pid 0 when its content is no number.
struct InstanceLockHeldBy {
  std::uint32_t pid = 0;
};
using InstanceLockOutcome = std::variant<InstanceLockAcquired, InstanceLockHeldBy>;

// Never blocks.
[[nodiscard]] IoResult<InstanceLockOutcome> acquire_instance_lock(const std::filesystem::path& folder);
// Tries every 100 ms until acquired, failed, or the limit has passed while held.
[[nodiscard]] IoResult<InstanceLockOutcome> wait_instance_lock(const std::filesystem::path& folder, std::chrono::nanoseconds limit);
// True while another open file holds `instance.lock` in the folder (the desktop program
// runs); false when the file is missing or the lock could be had. Opens nothing new.
bool instance_lock_held(const std::filesystem::path& folder);
// False when an argument is one of the modes that never open the window.
bool needs_instance_lock(std::span<const std::string> args);

}  // namespace bm::system
