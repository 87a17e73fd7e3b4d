/*
 * Turns stat results into comparable stamps for files and folders; a failed stat or an unusable
 * time gives an empty optional.
 */
#include "project/stamps.h"

#include <optional>
#include <sys/stat.h>

namespace bm::project {
namespace {

std::optional<StampTime> time_of(const struct stat& info) {
  // Checked before the casts, which would turn a negative second count into a huge unsigned one.
  if (info.st_mtim.tv_sec < 0 || info.st_mtim.tv_nsec < 0 || info.st_mtim.tv_nsec > 999'999'999) return std::nullopt;
  return StampTime{static_cast<std::uint64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
}

}  // namespace

std::optional<FileStamp> sidebar_file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  auto time = time_of(info);
  // Without a usable time there is no stamp, even though the size is known.
  if (!time) return std::nullopt;
  return FileStamp{*time, static_cast<std::uint64_t>(info.st_size)};
}

std::optional<StampTime> folder_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return time_of(info);
}

}  // namespace bm::project
