#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/hub_tools.h"
#include "store/store_json.h"

namespace bm::mcp {

// The mission the `id` argument names in the project: "Missing argument "id"." or
// "There is no mission {}.".
[[nodiscard]] std::expected<Json, std::string> mission_id_arg_json(const HubContext& project, const Json& arguments);

using TicketMap = std::unordered_map<std::int64_t, std::string>;
// "BRI-4 (mission 7)" or "mission 7" for each number, in order.
std::vector<std::string> mission_labels(const std::vector<std::int64_t>& numbers, const TicketMap& tickets);
// "#7" for each number.
std::vector<std::string> hash_labels(const std::vector<std::int64_t>& numbers);
std::vector<std::string> id_strings(const std::vector<std::int64_t>& numbers);
// The integer items of `after`; nothing when it is not a list.
std::optional<std::vector<std::int64_t>> mission_after_ids(const Json& mission);
// Why a mission that should run has no agent, given the labels of its unmerged after missions.
std::optional<std::string> mission_wait_reason(const Json& mission, const std::vector<std::string>& unmerged_after);

// The words of a text joined by one blank (ASCII white space), as a card line shows it.
std::string collapse_space(std::string_view text);

// The card of one mission for an agent.
ToolReply mission_get(const HubCall& call, const Json& arguments);

}  // namespace bm::mcp
