#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/store_json.h"
#include "store/store_scan.h"

namespace bm::mcp {

// The board ticket of each mission: the issue its branch names when that issue names
// the mission, else the lowest live issue naming it, else the archived one updated
// last; keys fall back to the ticket key written in the branch.

// A mission as the ticket lookups see it.
struct MissionRef {
  std::int64_t id = 0;
  std::optional<std::string> branch;
};

std::unordered_map<std::int64_t, std::string> mission_ticket_keys(const HubContext& ctx,
                                                                  const std::vector<Json>& missions);
std::unordered_map<std::int64_t, std::int64_t> mission_ticket_numbers(const HubContext& ctx,
                                                                      const std::vector<MissionRef>& missions);
std::optional<std::string> mission_ticket_key(const HubContext& ctx, const MissionSummary& mission);

}  // namespace bm::mcp
