#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "hub/cache_slot.h"
#include "hub/file_stamp.h"
#include "hub/hub_cache_key.h"

namespace bm::hub {

// The two process-wide caches in front of the hub's record files: the decoded-file
// cache holds whole decoded records, the summary cache holds listing summaries. Each
// has its own lock; no routine holds both, and neither is held while a file is read.
// Values are shared and immutable, filed by hub_cache_key and checked by file stamp.

// Decoded-file cache.
void file_cache_insert(const std::filesystem::path& path, const FileStamp& stamp, TypeToken type,
                       std::shared_ptr<const void> value, std::uint64_t weight);
std::shared_ptr<const void> file_cache_find(const std::filesystem::path& path, const FileStamp& stamp, TypeToken type);

template <typename T>
void file_cache_insert(const std::filesystem::path& path, const FileStamp& stamp, std::shared_ptr<const T> value,
                       std::uint64_t weight) {
  file_cache_insert(path, stamp, type_token<T>(), std::static_pointer_cast<const void>(std::move(value)), weight);
}
template <typename T>
std::shared_ptr<const T> file_cache_find(const std::filesystem::path& path, const FileStamp& stamp) {
  return std::static_pointer_cast<const T>(file_cache_find(path, stamp, type_token<T>()));
}

// Summary cache. The probe counts a current entry as used before its type is checked,
// so a summary of the file stays fresh even when another type was asked for.
std::shared_ptr<const void> summary_cache_probe(const std::filesystem::path& path, const FileStamp& stamp,
                                                TypeToken type);
// Offers a summary under the admission rules: the on-screen project always gets room,
// others only while the cache has room or when they replace their own entry.
void summary_cache_insert(const std::filesystem::path& path, const FileStamp& stamp, TypeToken type,
                          std::shared_ptr<const void> value, std::uint64_t weight);

template <typename T>
std::shared_ptr<const T> summary_cache_probe(const std::filesystem::path& path, const FileStamp& stamp) {
  return std::static_pointer_cast<const T>(summary_cache_probe(path, stamp, type_token<T>()));
}
template <typename T>
void summary_cache_insert(const std::filesystem::path& path, const FileStamp& stamp, std::shared_ptr<const T> value,
                          std::uint64_t weight) {
  summary_cache_insert(path, stamp, type_token<T>(), std::static_pointer_cast<const void>(std::move(value)), weight);
}

// The same for many files of one folder under one lock: `folder` is the folder part of
// the files' cache keys (hub_cache_key), each file named by its key. A listing probes
// its files in one call and offers what it read in another; each probe and each offer
// follows the rules of the single calls above, in order.
struct FolderProbe {
  FileKey name;
  FileStamp stamp;
  std::shared_ptr<const void> hit;  // filled in
};
struct FolderOffer {
  FileKey name;
  FileStamp stamp;
  std::shared_ptr<const void> value;
  std::uint64_t weight = 0;
};
void summary_cache_probe_folder(const std::filesystem::path& folder, std::span<FolderProbe> probes, TypeToken type);
void summary_cache_insert_folder(const std::filesystem::path& folder, std::span<FolderOffer> offers, TypeToken type);

// Removes summaries until at most `max_entries` and `max_bytes` remain: outside the
// project on screen first, then least recently used, then by key. With idle seconds,
// only summaries unused for at least that long go. Gives the number removed.
std::size_t trim_summary_cache(std::size_t max_entries, std::uint64_t max_bytes,
                               std::optional<std::uint32_t> idle_seconds);

// The decoded-file cache's trims: by entry count and by bytes, oldest files first
// (files without a modification time before all others); a limit of 0 empties it.
// Each logs what it removed and gives freed memory back. Gives the number removed.
std::size_t file_cache_count_trim_step(std::size_t limit);
std::size_t file_cache_byte_trim_step(std::uint64_t budget);

// The project the window shows; its summaries always get room.
void set_on_screen_project(const std::filesystem::path& hub_folder);
// Whether the path lies in the project on screen; none before one was ever set.
std::optional<bool> is_on_screen(const std::filesystem::path& path);
// For the summary fillers: true also while no project has been set.
bool summary_focus_contains(const HubCacheKey& key);

// Drops the file's entries from both caches, so its next read goes to the disk.
void invalidate_hub_cache(const std::filesystem::path& path);

// The cache clock: whole seconds since its first reading, plus one.
std::uint32_t summary_cache_second();

std::size_t file_cache_len();
std::uint64_t file_cache_bytes();
std::size_t summary_cache_len();
std::uint64_t summary_cache_bytes();

// Empties both caches and the focus; tests start from a known state with it.
void reset_hub_caches_for_testing();
// Moves the cache clock on, so that idle rules can be tested without waiting.
void advance_summary_clock_for_testing(std::uint32_t seconds);

}  // namespace bm::hub
