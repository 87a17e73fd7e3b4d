#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "system/friction_log.h"

namespace bm::mail {

// Friction spots grouped by kind, screen and element as of `now` (seconds since
// 2001-01-01 UTC); every spot the log still holds counts, whatever its age.
std::map<std::string, std::vector<system::FrictionSpot>> cluster_friction(
    const std::vector<system::FrictionSpot>& entries, std::uint64_t now);

}  // namespace bm::mail
