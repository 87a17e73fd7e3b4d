/*
 * Turns stat results into the stamps that cached records are compared by, for a path or for a name
 * in an open folder.
 */
#include "hub/file_stamp.h"

#include <fcntl.h>
#include <optional>

namespace bm::hub {

FileStamp stamp_from_stat(const struct stat& st) {
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  // Nanoseconds outside 0 to 999,999,999 leave the time absent; two such stamps are then compared
  // by size alone.
  if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1'000'000'000) {
    stamp.modified =
        FileStamp::Time{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  }
  return stamp;
}

std::optional<FileStamp> hub_file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return std::nullopt;
  return stamp_from_stat(st);
}

std::optional<FileStamp> hub_file_stamp_at(int folder_fd, const char* name) {
  struct stat st {};
  if (::fstatat(folder_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return std::nullopt;
  return stamp_from_stat(st);
}

}  // namespace bm::hub
