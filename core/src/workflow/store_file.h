#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json_reader.h"
#include "system/json_writer.h"

namespace bm::workflow {

// Definition files and run records are written whole into a hidden temporary sibling
// and renamed over the target, so a reader sees the old file or the new one and a
// failed write leaves the old one as it was. A failure removes the temporary file,
// logs "could not save {} in {}: {}" under "workflow" (the path relative to `base`, and
// the name of `base`: the project key) and gives "The workflow could not be saved.".
// `base` defaults to the target's folder.
[[nodiscard]] std::expected<void, std::string> write_store_file(const std::filesystem::path& path,
                                                                const std::function<void(system::JsonWriter&)>& write,
                                                                const std::filesystem::path& base = {});

// The bytes of a store file, or nothing when it cannot be read.
std::optional<std::string> read_store_bytes(const std::filesystem::path& path);
// Logs "could not read {} in {} ({} bytes): {}" under "workflow", the path relative to
// `base` (default: its folder) and the name of `base`.
void log_unreadable(const std::filesystem::path& path, std::size_t size, std::string_view error,
                    const std::filesystem::path& base = {});

// Removes a folder with everything in it, or a file; a path already gone is no error.
// A failure is logged under "workflow" as "could not remove {}: {}" and given as that text.
[[nodiscard]] std::expected<void, std::string> remove_path(const std::filesystem::path& path);

// Ascending numbers of the entries named "<decimal integer>.json" (optional sign, within
// 64 bits); a missing or unreadable folder gives none.
std::vector<std::int64_t> sorted_dir_names(const std::filesystem::path& folder);

// Reads one record of type T from a store file: one JSON value followed only by white
// space. An unreadable file gives nothing quietly; one that does not parse gives
// nothing and one log line.
template <typename T, typename Reader>
std::optional<T> read_store_file(const std::filesystem::path& path, Reader&& read,
                                 const std::filesystem::path& base = {}) {
  auto bytes = read_store_bytes(path);
  if (!bytes) return std::nullopt;
  system::JsonReader reader(*bytes);
  auto record = read(reader);
  std::string error;
  if (!record)
    error = std::move(record.error());
  else if (auto end = reader.expect_end(); !end)
    error = std::move(end.error());
  else
    return std::move(*record);
  log_unreadable(path, bytes->size(), error, base);
  return std::nullopt;
}

}  // namespace bm::workflow
