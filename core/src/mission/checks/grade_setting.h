#pragma once
#include <filesystem>

namespace bm::mission {

// Whether missions are graded (tests run by themselves) for this data folder: the
// approval mode is "all", or grade-missions is on.
bool grade_missions_on(const std::filesystem::path& data);
// Whether a check that passes is also tried on the base commit, where passing makes it
// a free pass: on unless the data folder's `base-trust` file says "off".
bool base_trust_on(const std::filesystem::path& data);

}  // namespace bm::mission
