#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/store_json.h"
#include "store/store_scan.h"

namespace bm::mcp {

// Read-only facts about missions that the hub tools ask for again and again.

// Component by component, so doubled or trailing separators do not matter.
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

// The open mission of the session: the newest one run by the agent, else the newest
// one with a branch whose worktree is the working folder.
std::optional<MissionSummary> find_session_mission(const HubContext& ctx, std::string_view agent,
                                                   const std::filesystem::path& working_dir);
std::optional<Json> session_mission_json(const HubContext& ctx, std::string_view agent,
                                         const std::filesystem::path& working_dir);

// "BRI-40 (mission 12)" or "mission 12".
std::string mission_json_label(const HubContext& ctx, const Json& mission);
// "<prefix>-<number>".
std::string ticket_key_of_number(const HubContext& ctx, std::int64_t number);
// The hub's `finish` file: "push", "pr", else "merge".
std::string hub_finish_choice(const std::filesystem::path& hub_dir);

struct MissionLineFacts {
  bool begun = false;
  std::optional<double> line_stamp;
  std::optional<double> created;
};
MissionLineFacts mission_line_facts(const Json& mission);

}  // namespace bm::mcp
