#pragma once
#include <cstdint>
#include <expected>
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

// The moment (Unix seconds) of the routine occurrence due now, else the one-sentence
// reason none is. `runs` may come in any order; a run whose start is NaN is passed over.
std::expected<double, std::string> routine_due_check(const Workflow& workflow, std::span<const Run> runs,
                                                     std::int64_t now, std::int32_t offset);

// An optional text of a workflow trimmed of white space; none when nothing is left.
std::optional<std::string> non_blank_text(const std::optional<std::string>& text);

}  // namespace bm::workflow
