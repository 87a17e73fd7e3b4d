/*
 * Guards a mission with an advisory flock on a file in the hub folder: one function takes the lock
 * and hands back the open descriptor that carries it, and the probe takes it the same way and
 * drops it at once.
 */
#include "reliability/appless_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/file.h>

#include <cerrno>

#include "system/posix.h"

namespace bm::reliability {

std::filesystem::path appless_lock_path(const std::filesystem::path& hub_folder, std::int64_t mission_id) {
  return hub_folder / fmt::format(".appless-{}.lock", mission_id);
}

std::optional<system::UniqueFd> take_appless_lock(const std::filesystem::path& hub_folder, std::int64_t mission_id) {
  auto path = appless_lock_path(hub_folder, mission_id);
  auto opened = system::posix::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (!opened) return std::nullopt;
  system::UniqueFd file = std::move(*opened);
  int fd = file.get();
  int locked;
  // A signal can interrupt flock, so EINTR is tried again; a lock held elsewhere is another error
  // and ends the loop.
  do locked = ::flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked != 0) return std::nullopt;
  return file;
}

bool appless_run_held(const std::filesystem::path& hub_folder, std::int64_t mission_id) {
  std::error_code error;
  // Tested first because taking the lock would create a missing file.
  if (!std::filesystem::is_regular_file(appless_lock_path(hub_folder, mission_id), error)) return false;
  // The probe's own lock goes with its file at the end of this statement.
  return !take_appless_lock(hub_folder, mission_id).has_value();
}

}  // namespace bm::reliability
