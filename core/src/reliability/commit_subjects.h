// The texts a merge or commit title is chosen from, best first.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mission/mission_record.h"

namespace bm::reliability {

// The mission's commit text, its title, then the subjects git prints in the folder for
// the commits from its base branch to head (merges left out).
std::vector<std::optional<std::string>> recent_commit_subjects(const mission::Mission& mission,
                                                               const std::filesystem::path& folder,
                                                               std::string_view head);

}  // namespace bm::reliability
