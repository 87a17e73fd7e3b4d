/*
 * Turns a file lock on a per-mission file into a descriptor the caller owns; the lock lasts as
 * long as that descriptor stays open.
 */
#include "missions/appless_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>

#include <cerrno>

namespace bm::app::missions {

std::optional<system::UniqueFd> take_appless_lock(const std::filesystem::path& hub_folder, std::int64_t mission_id) {
  auto path = hub_folder / fmt::format(".appless-{}.lock", mission_id);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::nullopt;
  system::UniqueFd file(fd);
  int locked;
  do locked = ::flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  // Returning here destroys file, so a refused lock leaves no descriptor open.
  if (locked != 0) return std::nullopt;
  return file;
}

}  // namespace bm::app::missions
