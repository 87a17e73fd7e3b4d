#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"
#include "workflow/run_record.h"
#include "workflow/workflow_file.h"
#include "workflow/workflow_missions.h"

namespace bm::workflow {

// What a skipped occurrence of a workflow says about the earlier work that held it back.

// Unfinished when a runner still holds the workflow or its missions are open.
bool previous_work_unfinished(const WorkflowMissions& work);
// "run #14 still running", "2 unmerged mission(s) (#3, #5)", joined; "none" without either.
std::string describe_previous_work(const WorkflowMissions& work);
// Whether the open missions need help: one cannot be read, is aborted, or neither waits
// nor is blocked.
bool previous_work_needs_assist(const WorkflowMissions& work, const std::optional<std::filesystem::path>& hub);
// The sentence the skipped run shows.
std::string previous_work_note(const WorkflowMissions& work, const std::optional<std::filesystem::path>& hub,
                               bool assist);
// The skipped run's "skippedPrevious" record.
Json skipped_previous_value(const WorkflowMissions& work, const std::optional<std::filesystem::path>& hub,
                            bool assist);

// Saves a closed run whose every step is skipped, with the reason above, announces it
// as "workflow.skipped" in the hub and logs it.
[[nodiscard]] std::expected<Run, std::string> record_skipped_run(const std::filesystem::path& data,
                                                                 std::string_view hub_name,
                                                                 const std::filesystem::path& workflows_dir,
                                                                 double now_2001, const Workflow& workflow,
                                                                 std::string_view source, const WorkflowMissions& work,
                                                                 bool assist);

}  // namespace bm::workflow
