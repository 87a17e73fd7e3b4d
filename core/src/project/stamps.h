#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace bm::project {

// A modification time since the Unix epoch; absent (as an empty optional) when the
// system gives none, its nanoseconds are out of range or it lies before the epoch.
struct StampTime {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  bool operator==(const StampTime&) const = default;
  auto operator<=>(const StampTime&) const = default;
};

// The identity of a file's content as the sidebar sees it.
struct FileStamp {
  StampTime modified;
  std::uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

// Modification time and size of the path, symbolic links followed.
std::optional<FileStamp> sidebar_file_stamp(const std::filesystem::path& path);
// Modification time alone, for folders.
std::optional<StampTime> folder_stamp(const std::filesystem::path& path);

}  // namespace bm::project
