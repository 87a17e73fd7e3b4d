#pragma once
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/mission_record.h"

namespace bm::mission {

// Earlier missions by the ticket key their commits carry ("[<prefix>-<issue>] ..."),
// built from the hub's issues and the mission files they link. An unreadable hub
// gives an empty map.
using MissionIndex = std::map<std::string, hub::Mission>;
MissionIndex brief_mission_index(const std::filesystem::path& hub);

// The commits reachable from `rev` whose subjects and changed files share the most
// words with the goal, best first, one line each: short hash, subject, changed files
// and the earlier mission the subject's ticket key names (never the own ticket).
// Empty when no commit shares a word or the history cannot be read.
std::vector<std::string> goal_brief_lines(const std::filesystem::path& repo, std::string_view rev,
                                          std::string_view goal, const std::optional<std::string>& own_ticket,
                                          const MissionIndex& missions, std::size_t limit = 8);

}  // namespace bm::mission
