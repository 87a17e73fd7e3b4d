/*
 * Connects issue summaries to the shared summary cache: offering one with its weight, dropping one
 * by folder and key, and trimming when idle.
 */
#include "hub/summary_cache.h"

#include <fmt/format.h>

#include <variant>

#include "system/log.h"
#include "system/memory_release.h"

namespace bm::hub {

void keep_summary(const std::filesystem::path& path, const FileStamp& stamp,
                  std::shared_ptr<const IssueSummary> summary) {
  if (!summary) return;
  // Weighed before the call, since the pointer is moved away in the same argument list.
  std::uint64_t weight = issue_summary_weight(*summary);
  summary_cache_insert<IssueSummary>(path, stamp, std::move(summary), weight);
}

void drop_summary(const std::filesystem::path& folder, const FileKey& name) {
  // A numeric key 42 stands for 42.json; a text key is already the whole file name.
  std::string file = std::holds_alternative<std::uint32_t>(name) ? std::to_string(std::get<std::uint32_t>(name)) + ".json"
                                                                 : std::get<std::string>(name);
  invalidate_hub_cache(folder / file);
}

std::size_t summary_cache_idle_trim_step(std::uint64_t max_bytes, std::uint32_t idle_seconds) {
  std::size_t removed = trim_summary_cache(32'768, max_bytes, idle_seconds);
  if (removed) {
    system::log_line("hub", fmt::format("summary cache idle-trimmed {} summary(ies), {} kept, {} KiB", removed,
                                        summary_cache_len(), summary_cache_bytes() / 1024));
    // Asked for only when something was removed.
    system::release_memory_soon();
  }
  return removed;
}

}  // namespace bm::hub
