// Session records that belong to workflow runs, and the titles sessions are shown by.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"
#include "workflow/workflow_file.h"

namespace bm::agent {

// A JSON number without a fraction that fits a signed 64-bit value; else nothing.
std::optional<std::int64_t> json_integer(const Json& record, std::string_view key);

// Whether the workflow process driving the session still runs; with `own_is_dead` this
// process's own id counts as reused.
bool workflow_pid_alive(const Json& record, bool own_is_dead);
// The record is the mission's own session (never a workflow run's) in that hub.
bool session_for_mission(const Json& record, const std::filesystem::path& hub, std::int64_t mission);
// At start: removes the folders of workflow-run sessions whose process has gone.
std::size_t sweep_workflow_sessions(const std::filesystem::path& data);
// First non-blank line of each agent step's prompt, cut to 80 characters.
std::vector<std::string> agent_step_titles(const workflow::Workflow& workflow);
// "Terminal ..." in place of the generic words a shell session's title may carry.
std::string shell_session_title(std::string_view kind, std::string_view title);

}  // namespace bm::agent
