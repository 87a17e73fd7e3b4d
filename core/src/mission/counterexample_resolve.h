#pragma once
#include <filesystem>

#include "mission/mission_record.h"

namespace bm::mission {

// After a merge: the lineages handed to the mission (and its own lineage, for a fix)
// move to their resolved files, and their waiting fix suggestions are closed. Logs only.
void resolve_counterexamples(const std::filesystem::path& hub_folder, const Mission& mission);

}  // namespace bm::mission
