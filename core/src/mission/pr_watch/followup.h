// The missions the pull-request watch queues without asking: built from a problem's
// title, goal and criteria, carrying the requirement documents and items of the
// missions the pull request shipped.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub/mission_record.h"
#include "system/json.h"

namespace bm::mission {

struct PrMissionRefs {
  std::vector<std::string> docs;   // hub document names, without ".md"
  std::vector<std::string> items;  // requirement item texts
  bool operator==(const PrMissionRefs&) const = default;
};

struct PrFollowup {
  std::filesystem::path hub_folder;
  std::filesystem::path repo_folder;  // stored as the mission's base folder
  std::string target_branch;          // the branch the mission works on and merges into
  std::string title;
  std::string goal;
  std::vector<hub::Criterion> criteria;
  std::string pr_url;  // may be empty
  std::string kind;    // "ci-failure", "review-feedback" or "merge-conflict"
  PrMissionRefs refs;
  std::vector<std::pair<std::string, Json>> extra;
};

// Saves the follow-up as a queued planning mission and logs it; the saved record.
[[nodiscard]] std::expected<hub::Mission, std::string> create_pr_followup(const PrFollowup& followup);

// The documents the description links and those the named missions carried, with the
// items of those missions; missions that cannot be read are passed over.
PrMissionRefs mission_refs_of_pr(const std::filesystem::path& hub_folder, std::string_view title,
                                 std::string_view body);
// The numbers after "mission #" (any letter case), each once, in order.
std::vector<std::int64_t> mission_numbers_in_text(std::string_view text);

// A criterion with only its number, text and, when given, check.
hub::Criterion followup_criterion(std::int64_t id, std::string text, std::string check = {});
// The check that passes when the working tree holds no change.
inline constexpr std::string_view kCleanTreeCheck = "git status --porcelain | grep -q . && exit 1 || exit 0";

}  // namespace bm::mission
