#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "hub/file_stamp.h"
#include "system/json.h"

namespace bm::hub {

// Hub state files are replaced whole: the bytes go to a hidden temporary sibling
// ".<name>.<pid>.<n>.tmp", which is renamed over the target. There is no sync to disk;
// a reader sees the old file or the new one, never a part.

// The process-wide save counter shared by every hub file save; gives the value before
// the increment.
std::uint64_t next_save_counter();
std::filesystem::path save_temp_path(const std::filesystem::path& target, std::uint64_t counter);

struct SavedFile {
  std::string bytes;  // what was written, so a caller can refresh its caches without a read
  // The written file's stamp, when it could be examined and is not empty.
  std::optional<FileStamp> stamp;
};

// Writes the bytes through the temporary sibling and a rename, then drops the file
// from the hub caches. `folder` only names the place in the log line. On failure: one
// "hub" log line and "Could not save <parent>/<name>."; the target is left as it was.
[[nodiscard]] std::expected<SavedFile, std::string> save_file_bytes(const std::filesystem::path& folder, std::string_view bytes,
                                                      const std::filesystem::path& target);

// The value in compact JSON, saved as above.
[[nodiscard]] std::expected<void, std::string> save_json_file(const std::filesystem::path& folder, const Json& value,
                                                const std::filesystem::path& target);

}  // namespace bm::hub
