#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/store_json.h"

namespace bm::mcp {

// Rules about a mission's criteria that the mission tools share. Criteria are the
// objects of the mission's `criteria` array (`mission_criteria`); the tool argument is
// read by `parse_criteria_arg`.

inline constexpr std::string_view kRepoCheckCommand = "sh .brindlemor/merge-check.sh";
inline constexpr std::int64_t kSlowCheckSeconds = 120;
inline constexpr std::string_view kFocusedTestsAdvice =
    "run only the tests the criterion needs, picked by name or filter (one smoke check by its name, unit tests by "
    "their class or --filter), never a whole suite again";

// Whether the check names the repository's own check script in any of its forms.
bool has_repo_check_marker(std::string_view check);

// Adds the repository's check as the last criterion when the worktree carries the script
// and no criterion runs it yet; drops `graded`. The caller saves. Gives the command added.
std::optional<std::string> ensure_repo_merge_check_criterion(Json& mission);

struct CheckCost {
  bool slow = false;
  std::int64_t seconds = 0;
  std::optional<std::string> suite;
};
std::optional<CheckCost> check_cost(const Json& criterion);
std::optional<std::string> smoke_suite_rerun(std::string_view check);
std::optional<std::string> criterion_slow_note(const Json& criterion);
std::optional<std::string> slow_checks_note(const std::vector<Json>& criteria);
std::optional<std::string> suite_rerun_refusal(const std::vector<Json>& criteria);
// (criterion number, quiet value) of each criterion whose `quiet` is a number.
std::vector<std::pair<std::int64_t, double>> quiet_criteria(const std::vector<Json>& criteria);

}  // namespace bm::mcp
