// A mission's completion criteria replaced by a new list, as the window's definition and
// the adversarial grader give it; recording criteria is what moves a planned mission into work.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hub/mission_record.h"

namespace bm::mission {

struct NewCriterion {
  std::string text;
  std::optional<std::string> check;
};

// The saved mission, or one sentence; nothing is written on any refusal.
[[nodiscard]] std::expected<hub::Mission, std::string> record_mission_criteria(const std::filesystem::path& hub_folder,
                                                            std::int64_t mission,
                                                            const std::vector<NewCriterion>& criteria);

}  // namespace bm::mission
