#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace bm::hub {

// What tells whether a cached record is still current: the file's length and its
// modification time, the time absent when the system gives none that can be held.
struct FileStamp {
  struct Time {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;
    bool operator==(const Time&) const = default;
    auto operator<=>(const Time&) const = default;
  };
  std::uint64_t size = 0;
  std::optional<Time> modified;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_from_stat(const struct stat& st);
// The stamp of a regular, non-empty file, following symbolic links; none otherwise.
std::optional<FileStamp> hub_file_stamp(const std::filesystem::path& path);
// The same for a name inside an open folder; listings use it to spare the path walk.
std::optional<FileStamp> hub_file_stamp_at(int folder_fd, const char* name);

}  // namespace bm::hub
