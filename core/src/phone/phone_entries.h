// Small readers over the hub's compact issue and mission entries that the phone's feeds
// share: ticket keys and the work times of an issue.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "hub/issue_record.h"
#include "hub/mission_summary.h"

namespace bm::phone {

// The ticket key a mission list entry carries in its branch: PREFIX-NUMBER, a third part
// ("ABC-12-3") left off; none for any other branch or none.
std::optional<std::string> mission_ticket_key(const hub::MissionSummary& entry);
// The same rule on a branch name as text.
std::optional<std::string> ticket_key_of_branch(std::string_view branch);
// The hub's issue-key prefix, a dash and the number.
std::string ticket_key_for_number(const std::filesystem::path& hub, std::int64_t number);

struct IssueWorkTimes {
  std::optional<double> started;
  std::optional<double> ended;
  bool operator==(const IssueWorkTimes&) const = default;
};
// The recorded work times when they tell the whole story for the status, else worked
// out from the issue and its mission; a "todo" issue has none.
IssueWorkTimes issue_work_times(const std::filesystem::path& hub, const hub::Issue& issue);

}  // namespace bm::phone
