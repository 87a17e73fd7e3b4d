#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"
#include "workflow/run_record.h"

namespace bm::project {

// One workflow of a project's sidebar listing with the marks of its runs.
struct WorkflowRow {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> folder;
  bool running = false;       // a live process holds the workflow's run lock
  bool failed = false;        // the latest run failed; never while running
  std::uint64_t updated = 0;  // Unix milliseconds
  bool operator==(const WorkflowRow&) const = default;
};

Json workflow_row_to_json(const WorkflowRow& row);

// The rows of the workflows in the workflows folder, in the order of their numbers. A
// project with nothing running reuses its rows for 5 seconds; each runs folder's state
// is kept while the folder is unchanged.
std::vector<WorkflowRow> workflow_rows(const std::filesystem::path& hub_folder,
                                       const std::filesystem::path& workflows_folder);

// Drops the kept rows of one hub, or of every hub without one.
void forget_workflow_rows(const std::optional<std::filesystem::path>& hub_folder);

std::size_t workflow_row_cache_size();
std::size_t run_state_cache_size();
void clear_workflow_row_caches_for_testing();

}  // namespace bm::project
