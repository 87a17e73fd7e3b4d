/*
 * Maps an issue number to its active or archived JSON path, and builds claiming and reading on
 * those two paths. Claiming hands both folders to claim_record_number, while reading tries the
 * active path before the archive.
 */
#include "hub/hub_issue.h"

#include <functional>
#include <optional>
#include <string>

#include "hub/hub_folders.h"
#include "hub/hub_paths.h"
#include "hub/issue_reads.h"

namespace bm::hub {

std::filesystem::path active_issue_path(const std::filesystem::path& hub, std::int64_t number) {
  return issues_folder(hub) / (std::to_string(number) + ".json");
}

std::filesystem::path archived_issue_path(const std::filesystem::path& hub, std::int64_t number) {
  return issue_archive_folder(hub) / (std::to_string(number) + ".json");
}

[[nodiscard]] std::expected<std::int64_t, std::string> claim_issue_number(const std::filesystem::path& hub, std::string_view what,
                                                            const std::function<std::string(std::int64_t)>& record) {
  return claim_record_number(issues_folder(hub), issue_archive_folder(hub), what, "issue", record);
}

std::optional<Issue> read_hub_issue(const std::filesystem::path& hub, std::int64_t number) {
  // The active file wins when both exist; the archive is also tried when the active file is there
  // but gives no issue.
  if (auto issue = read_issue_file(hub, active_issue_path(hub, number))) return issue;
  return read_issue_file(hub, archived_issue_path(hub, number));
}

}  // namespace bm::hub
