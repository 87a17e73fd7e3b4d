#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "workflow/run_record.h"
#include "workflow/workflow_file.h"

namespace bm::workflow {

// When a routine's runs fall, for the scheduler's call of a workflow. Times are Unix
// seconds; `offset` is the local UTC offset in seconds at that moment.

// The Unix time of the routine's latest time of day at or before `now`, taken in local
// time; none when the routine gives no valid time ("none", or a broken routine).
std::optional<std::int64_t> latest_routine_time(const Workflow& workflow, std::int64_t now, std::int32_t offset);

// None when a routine run is due now, else the reason it is not. `newest` holds the
// newest runs, newest first.
std::optional<std::string> routine_due_reason(const Workflow& workflow, std::span<const Run> newest, std::int64_t now,
                                              std::int32_t offset);

}  // namespace bm::workflow
