#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "store/store_json.h"
#include "store/store_text.h"

namespace bm::mcp {

inline constexpr std::size_t kMaxCriteria = 20;

// The criteria as they are stored ({id from 1, text, check, quiet}), or the refusal of
// too many criteria, a quiet value that is no load above 0, or a quiet without a check.
[[nodiscard]] std::expected<Json, std::string> check_criteria(const std::vector<CriterionInput>& criteria);

struct SavedCriteria {
  Json mission;
  std::vector<std::string> weak_notes;
};
// Records the criteria on the mission: checked, numbered from 1, keeping the last run
// time of a check recorded before; drops the old grade and saves.
[[nodiscard]] std::expected<SavedCriteria, std::string> set_mission_criteria(const HubContext& project,
                                                               const std::vector<CriterionInput>& criteria,
                                                               std::int64_t mission);

// Criteria whose `check` is a non-empty text.
std::size_t count_checked_criteria(const Json& mission);

}  // namespace bm::mcp
