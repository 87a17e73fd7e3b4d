#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hub/mission_record.h"

namespace bm::mission {

// Before a merge: the lineages whose files are exactly among the mission's changed
// files are handed to it (each once); their `mission-<root>.md` paths.
std::vector<std::filesystem::path> hand_counterexamples_before_merge(const std::filesystem::path& hub_folder,
                                                                     std::int64_t mission_id,
                                                                     const std::vector<std::string>& changed_files);

// After a merge: the lineages handed to the mission (and its own lineage, for a fix)
// move to their resolved files, and their waiting fix suggestions are closed. Logs only.
void resolve_counterexamples(const std::filesystem::path& hub_folder, const hub::Mission& mission);

}  // namespace bm::mission
