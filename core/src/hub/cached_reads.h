#pragma once
#include <fmt/format.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/file_stamp.h"
#include "hub/hub_reads.h"
#include "hub/record_caches.h"
#include "system/json_reader.h"
#include "system/log.h"

namespace bm::hub {

// The whole file as bytes, or none when it cannot be read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);
// The same for a name inside an open folder.
std::optional<std::string> read_file_bytes_at(int folder_fd, const char* name);

// The strict decode, then the tolerant one (a repeated key counts once, with its last
// value) when it fails; each outcome of the second gets its "hub" log line, which always
// carries the strict decoder's error.
template <typename T, typename Strict, typename FromDocument>
std::optional<T> decode_record_file(const std::filesystem::path& hub_folder, const std::filesystem::path& path,
                                    std::string_view bytes, Strict&& strict, FromDocument&& from_document) {
  auto decoded = strict(bytes);
  if (decoded) return std::move(*decoded);
  std::expected<T, std::string> second = std::unexpected(std::string());
  if (auto document = system::parse_json_lenient(bytes)) second = from_document(*document);
  if (second) {
    system::log_line("hub", fmt::format("recovered {} in {} after decode error ({})", short_path_label(path),
                                        folder_label(hub_folder), decoded.error()));
    return std::move(*second);
  }
  system::log_line("hub", fmt::format("could not read {} in {} ({} bytes): {}", short_path_label(path),
                                      folder_label(hub_folder), bytes.size(), decoded.error()));
  return std::nullopt;
}

// One routine for the issue and mission summary reads: an unchanged file is answered
// from the summary cache; a changed one is read, decoded and offered to the cache.
// `reads` counts the files actually read.
template <typename Summary, typename Strict, typename FromDocument, typename Weight>
std::shared_ptr<const Summary> read_summary_cached(const std::filesystem::path& hub_folder,
                                                   const std::filesystem::path& path, std::optional<FileStamp> stamp,
                                                   std::atomic<std::uint64_t>& reads, Strict&& strict,
                                                   FromDocument&& from_document, Weight&& weight) {
  if (!stamp) stamp = hub_file_stamp(path);
  if (!stamp) return nullptr;
  if (auto hit = summary_cache_probe<Summary>(path, *stamp)) return hit;
  ++reads;
  note_hub_read(path);
  auto bytes = read_file_bytes(path);
  if (!bytes) return nullptr;
  auto summary = decode_record_file<Summary>(hub_folder, path, *bytes, strict, from_document);
  if (!summary) return nullptr;
  auto shared = std::make_shared<const Summary>(std::move(*summary));
  summary_cache_insert<Summary>(path, *stamp, shared, weight(*shared));
  return shared;
}

// The cached read of a whole record: the decoded-file cache first, then the file.
// `keep` says whether a decoded record may be cached; the weight is the file's length.
template <typename T, typename Strict, typename FromDocument, typename Keep>
std::shared_ptr<const T> read_record_cached(const std::filesystem::path& hub_folder, const std::filesystem::path& path,
                                            std::optional<FileStamp> stamp, Strict&& strict,
                                            FromDocument&& from_document, Keep&& keep) {
  if (!stamp) stamp = hub_file_stamp(path);
  if (!stamp) return nullptr;
  if (auto hit = file_cache_find<T>(path, *stamp)) return hit;
  // A current summary of the same file counts as recently used.
  (void)summary_cache_probe(path, *stamp, type_token<T>());
  note_hub_read(path);
  auto bytes = read_file_bytes(path);
  if (!bytes) return nullptr;
  auto record = decode_record_file<T>(hub_folder, path, *bytes, strict, from_document);
  if (!record) return nullptr;
  std::shared_ptr<const T> shared = std::make_shared<T>(std::move(*record));
  if (keep(*shared)) file_cache_insert<T>(path, *stamp, shared, stamp->size);
  return shared;
}

// The caller's own copy: moved out when nobody else holds the value, copied otherwise.
template <typename T>
T take_or_copy(std::shared_ptr<const T> value) {
  if (value.use_count() == 1) return std::move(const_cast<T&>(*value));
  return *value;
}

}  // namespace bm::hub
