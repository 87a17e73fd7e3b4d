#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hub/mission_files.h"

namespace bm::mission {

// "{baseDirectory}|{baseBranch}": missions with the same key merge one after another.
std::string merge_queue_key(const hub::MissionSummary& mission);

// Each running, finished, unpaused mission's place (from 1) in its merge queue: the
// one that finished first merges first, then the lower number.
std::map<std::int64_t, std::size_t> merge_queue_positions(
    const std::vector<std::shared_ptr<const hub::MissionSummary>>& missions);

}  // namespace bm::mission
