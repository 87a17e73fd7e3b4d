#pragma once
#include <filesystem>

namespace bm::mission {

// Whether missions are graded (tests run by themselves) for this data folder: the
// approval mode is "all", or grade-missions is on.
bool grade_missions_on(const std::filesystem::path& data);

}  // namespace bm::mission
