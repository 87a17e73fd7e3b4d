#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "system/json_reader.h"
#include "system/json_writer.h"

namespace bm::workflow {

// Definition files and run records are written in place: the file is created or
// truncated and written through an 8 KiB buffer. A write that fails deletes the file,
// logs under "workflow" and gives "The workflow could not be saved.".
[[nodiscard]] std::expected<void, std::string> write_store_file(const std::filesystem::path& path,
                                                                const std::function<void(system::JsonWriter&)>& write);

// The bytes of a store file, or nothing when it cannot be read.
std::optional<std::string> read_store_bytes(const std::filesystem::path& path);
// Logs "could not read {} in {} ({} bytes): {}" under "workflow".
void log_unreadable(const std::filesystem::path& path, std::size_t size, std::string_view error);

// Reads one record of type T from a store file: one JSON value followed only by white
// space. An unreadable file gives nothing quietly; one that does not parse gives
// nothing and one log line.
template <typename T, typename Reader>
std::optional<T> read_store_file(const std::filesystem::path& path, Reader&& read) {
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
  log_unreadable(path, bytes->size(), error);
  return std::nullopt;
}

}  // namespace bm::workflow
