#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/hub_tools.h"
#include "store/store_json.h"
#include "store/store_text.h"

namespace bm::mcp {

// The number items of a list key, fractions cut; empty for a missing key or a non-list.
std::vector<std::int64_t> json_int_list_field(const Json& object, std::string_view key);

// The open mission whose worktree is the folder and that has a branch or is the caller's.
std::optional<Json> active_mission_in_folder(const HubContext& project, const std::filesystem::path& folder,
                                             std::string_view caller);

// The refusal when the goal, a criterion text or a check would move the branch checked
// out in the project's main checkout.
std::optional<std::string> main_move_refusal(const std::optional<std::filesystem::path>& project_folder,
                                             std::string_view caller, std::string_view goal,
                                             const std::vector<CriterionInput>& criteria);

// Keeps `displayTitle` in the app's language when the new title is in another one.
void apply_display_title(Json& mission, std::string_view title);

// ZOR_WORKFLOW_RUN, else "workflow:<ZOR_WORKFLOW>", else nothing.
std::optional<std::string> session_workflow_run();
// ZOR_ENGINE when it names an engine.
std::optional<std::string> workflow_step_engine();
// The unmerged mission of the workflow run with the highest number.
std::optional<std::int64_t> workflow_run_mission(const HubContext& project, std::string_view run);
// One line in the turn-missions file an agent turn may have asked for.
void record_turn_mission(const std::optional<std::string>& ticket, std::int64_t number, std::string_view title,
                         std::string_view project);

// The project folder a hub records, from the context or the hub's folder.json.
std::optional<std::filesystem::path> project_folder_of(const HubContext& project);

ToolReply mission_create(const HubCall& call, const Json& arguments, const ToolCallContext& context);

}  // namespace bm::mcp
