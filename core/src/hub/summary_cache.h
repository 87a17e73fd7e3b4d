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

// The timer's idle trim: at most 32,768 entries and `max_bytes`, only entries unused
// for two minutes; logs what it took.
std::size_t trim_summaries_periodic(std::uint64_t max_bytes);

}  // namespace bm::hub
