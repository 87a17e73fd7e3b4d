#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "workflow/workflow_file.h"

namespace bm::workflow {

// The rules on a routine: whether it is well formed, the text that shows it in logs,
// and the times of day of an interval routine with a window.

bool schedule_is_valid(const Routine& routine);
// "daily 09:05", "weekly 2,4 18:30", "every 30 min 09:00-18:00", or the kind itself.
std::string describe_schedule(const Routine& routine);
// For "every" with a window: from `from`:00 by `minutes` up to `to`:00, that included.
std::vector<std::pair<std::int64_t, std::int64_t>> every_window_times(const Routine& routine);

}  // namespace bm::workflow
