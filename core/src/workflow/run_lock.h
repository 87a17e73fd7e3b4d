#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "workflow/run_record.h"

namespace bm::workflow {

// runs/<workflow>/lock in the workflows folder: the process id of the run's holder.
std::filesystem::path run_lock_path(const std::filesystem::path& workflows_dir, std::int64_t workflow);
// The id written in the lock (trimmed decimal, optional sign), or none.
std::optional<std::int64_t> read_run_lock_pid(const std::filesystem::path& workflows_dir, std::int64_t workflow);

// At most `count` run records of the workflow, newest (highest run number) first;
// records that cannot be read are passed over.
std::vector<Run> list_workflow_runs(const std::filesystem::path& workflows_dir, std::int64_t workflow,
                                    std::size_t count);

}  // namespace bm::workflow
