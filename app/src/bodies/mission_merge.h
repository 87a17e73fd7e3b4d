#pragma once
#include <cstdint>
#include <string>

#include "shell/dispatcher.h"

namespace bm::app::bodies {

// Merges one mission into its base now, as the merge autopilot would; answers the
// project's mission list, or the sentence that refused the merge.
shell::CommandResult merge_mission(const std::string& project, std::int64_t id);

}  // namespace bm::app::bodies
