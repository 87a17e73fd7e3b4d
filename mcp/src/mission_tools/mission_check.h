#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hub/mission_record.h"
#include "subcommands/subcommand.h"
#include "system/json.h"
#include "tools/hub_tools.h"

namespace bm::mcp {

inline constexpr double kMissionCheckBudgetSeconds = 1800;

// Runs the mission's checks for its agent under the pregrade lock, turns free passes
// into failures and answers with one report; an error only when another run of the
// same worktree outlasted the whole budget.
[[nodiscard]] std::expected<std::string, std::string> run_mission_check(std::int64_t mission, const std::filesystem::path& worktree,
                                                          const std::optional<std::string>& base,
                                                          const std::vector<hub::Criterion>& criteria,
                                                          const std::optional<std::filesystem::path>& hub);

// Logs the stop and tells the agent to end its turn.
std::string stopped_check_text(std::int64_t mission, const std::string& reason, double seconds);

// The mission's criterion objects as typed criteria; objects without a whole-number id are left out.
std::vector<hub::Criterion> typed_criteria(const Json& mission);

// `mission-check-run`: one JSON request on standard input (mission_id, directory, base,
// list, hub); the report on standard output with status 0, an error on standard error with 1.
int mission_check_run_command(const Invocation& call);

ToolReply mission_check(const HubCall& call, const Json& arguments, const ToolCallContext& context);

}  // namespace bm::mcp
