#pragma once
#include <cstdint>
#include <filesystem>

#include "hub/file_stamp.h"
#include "hub/hub_cache_key.h"
#include "hub/issue_wire.h"
#include "hub/record_caches.h"

namespace bm::hub {

// The issue side of the summary cache (record_caches.h holds the store itself): a
// freshly parsed issue summary offered under the cache's admission rules.
void keep_summary(const std::filesystem::path& path, const FileStamp& stamp,
                  std::shared_ptr<const IssueSummary> summary);

// Removes one entry, with its count and bytes; a missing entry changes nothing.
void drop_summary(const std::filesystem::path& folder, const FileKey& name);

// The timer's idle trim: among summaries unused for `idle_seconds`, those outside the
// project on screen and then the least recently used go until at most 32,768 entries
// and `max_bytes` remain; logs what it took and gives freed memory back.
std::size_t summary_cache_idle_trim_step(std::uint64_t max_bytes, std::uint32_t idle_seconds);

}  // namespace bm::hub
