#pragma once
#include <filesystem>
#include <optional>

#include "workflow/report_markers.h"
#include "workflow/run_driver.h"

namespace bm::workflow {

// A run's follow-up proposal becomes a "todo" ticket labelled as a suggestion on the
// project's board, or rewrites the one the workflow left waiting; at most this many
// suggestions wait at once, whatever workflow left them.
inline constexpr std::size_t kMaxWaitingSuggestions = 5;

// The hub folder of a project's workflows folder (<data>/hub/<project>), when it exists.
std::optional<std::filesystem::path> hub_dir_for_project_path(const std::filesystem::path& workflows_dir);

// Called at the end of a run with the last proposal of its steps. Every error is logged
// and leaves the run as it is; a noted ticket is saved into the run's `ticket`.
void file_follow_up_suggestion(const RunContext& context, const Workflow& workflow, Run& run,
                               const NextSuggestion& suggestion, const RunObserver& observer);

}  // namespace bm::workflow
