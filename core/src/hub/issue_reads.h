#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "hub/file_stamp.h"
#include "hub/issue_record.h"
#include "hub/issue_wire.h"

namespace bm::hub {

// The whole issue through the decoded-file cache; done issues are not kept. A caller
// that passes the stamp of its folder listing costs no file system call on a hit.
std::shared_ptr<const Issue> read_issue_cached(const std::filesystem::path& hub_folder,
                                               const std::filesystem::path& path,
                                               std::optional<FileStamp> stamp = std::nullopt);
// The caller's own copy of the issue.
std::optional<Issue> read_issue_file(const std::filesystem::path& hub_folder, const std::filesystem::path& path);

// The summary of one issue file through the summary cache; `reads` counts the files
// actually read.
std::shared_ptr<const IssueSummary> load_issue_summary(const std::filesystem::path& hub_folder,
                                                       const std::filesystem::path& path,
                                                       std::optional<FileStamp> stamp,
                                                       std::atomic<std::uint64_t>& reads);

// Offers a just-saved issue's summary to the cache under the save's stamp, so the next
// listing needs no read.
void keep_saved_issue_summary(const std::filesystem::path& path, const SavedFile& saved);

}  // namespace bm::hub
