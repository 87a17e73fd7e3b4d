#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace bm::workflow {

struct WorkflowMissions {
  bool lock_holder_alive = false;
  std::optional<std::int64_t> running_run;
  std::vector<std::int64_t> missions;  // ascending, neither merged nor aborted
};

// What keeps a workflow busy: a live run-lock holder, its running run, and the missions
// it made that are neither merged nor aborted.
WorkflowMissions open_workflow_missions(const std::filesystem::path& data, std::string_view hub_name,
                                        const std::filesystem::path& workflows_dir, std::int64_t workflow);

}  // namespace bm::workflow
