/*
 * Reads issue files through two caches, one holding whole issues and one holding the lighter
 * summaries that listings need. Whole issues and summaries have separate decoders, each paired
 * with a second one that starts from an already parsed document. After a save, the summary cache
 * can be filled from the written bytes instead of from the file.
 */
#include "hub/issue_reads.h"

#include <algorithm>
#include <optional>

#include "hub/cached_reads.h"
#include "hub/mission_files.h"

namespace bm::hub {

std::shared_ptr<const Issue> read_issue_cached(const std::filesystem::path& hub_folder,
                                               const std::filesystem::path& path, std::optional<FileStamp> stamp) {
  // A done issue is still decoded and returned, but it is not kept in the cache.
  auto keep = [](const Issue& issue) { return issue.status != "done"; };
  return read_record_cached<Issue>(hub_folder, path, stamp, decode_issue, issue_from_document, keep);
}

std::optional<Issue> read_issue_file(const std::filesystem::path& hub_folder, const std::filesystem::path& path) {
  auto shared = read_issue_cached(hub_folder, path);
  if (!shared) return std::nullopt;
  // The cache hands out shared, constant issues; callers that edit need an object of their own,
  // which this step gives them.
  return take_or_copy(std::move(shared));
}

std::shared_ptr<const IssueSummary> load_issue_summary(const std::filesystem::path& hub_folder,
                                                       const std::filesystem::path& path,
                                                       std::optional<FileStamp> stamp,
                                                       std::atomic<std::uint64_t>& reads) {
  return read_summary_cached<IssueSummary>(hub_folder, path, stamp, reads, decode_issue_summary,
                                           issue_summary_from_document, issue_summary_weight);
}

void keep_saved_issue_summary(const std::filesystem::path& path, const SavedFile& saved) {
  // Without a stamp the entry could not be matched to the file later, so nothing is stored. Bytes
  // that do not decode are skipped as well, and the next listing reads the file itself.
  if (!saved.stamp) return;
  auto summary = decode_issue_summary(saved.bytes);
  if (!summary) return;
  auto shared = std::make_shared<const IssueSummary>(std::move(*summary));
  summary_cache_insert<IssueSummary>(path, *saved.stamp, shared, issue_summary_weight(*shared));
}

}  // namespace bm::hub
