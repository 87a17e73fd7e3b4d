#include "calendar/file_lock.h"

#include <fcntl.h>

#include <system_error>

#include "system/posix.h"

namespace bm::calendar {

[[nodiscard]] std::expected<FileLock, std::string> take_file_lock(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  auto fd = system::posix::open(path, O_RDWR | O_CREAT, 0666);
  if (!fd) return std::unexpected(fd.error().text());
  // The descriptor closes with `fd` when the lock cannot be had.
  if (auto locked = system::posix::lock_exclusive(fd->get()); !locked) return std::unexpected(locked.error().text());
  return FileLock(std::move(*fd));
}

}  // namespace bm::calendar
