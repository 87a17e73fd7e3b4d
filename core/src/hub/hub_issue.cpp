#include "hub/hub_issue.h"

#include <string>

#include "hub/issue_reads.h"

namespace bm::hub {

std::filesystem::path active_issue_path(const std::filesystem::path& hub, std::int64_t number) {
  return hub / "issues" / (std::to_string(number) + ".json");
}

std::filesystem::path archived_issue_path(const std::filesystem::path& hub, std::int64_t number) {
  return hub / "issues" / "archive" / (std::to_string(number) + ".json");
}

std::optional<Issue> read_hub_issue(const std::filesystem::path& hub, std::int64_t number) {
  if (auto issue = read_issue_file(hub, active_issue_path(hub, number))) return issue;
  return read_issue_file(hub, archived_issue_path(hub, number));
}

}  // namespace bm::hub
