#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"

namespace bm::mission {

// Candidate titles for a commit that lands a mission's work, best first: the mission's
// `commit` text (when set, even empty), its title, then the subjects of the commits
// between its base branch and `head` in the folder (only with a base branch).
std::vector<std::string> recent_commit_subjects(const hub::Mission& mission, const std::filesystem::path& folder,
                                                std::string_view head);

}  // namespace bm::mission
