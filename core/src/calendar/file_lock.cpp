#include "calendar/file_lock.h"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "system/posix.h"

namespace bm::calendar {
namespace {

std::string os_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

}  // namespace

[[nodiscard]] std::expected<FileLock, std::string> lock_file(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(os_text(ec.value()));
  }
  auto fd = system::posix::open(path, O_RDWR | O_CREAT, 0666);
  if (!fd)
    return std::unexpected(fd.error().kind == system::IoError::Kind::os ? os_text(fd.error().os_error) : fd.error().text());
  // One wait, no retry: an interrupted wait fails like any other. The descriptor
  // closes with `fd` when the lock cannot be had.
  if (::flock(fd->get(), LOCK_EX) != 0) return std::unexpected(os_text(errno));
  return FileLock(std::move(*fd));
}

}  // namespace bm::calendar
