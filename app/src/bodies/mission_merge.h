#pragma once
#include <cstdint>
#include <string>

#include "shell/dispatcher.h"

namespace bm::app::bodies {

// Merges one mission into its base now, as the merge autopilot would; answers the
// project's mission list, or the sentence that refused the merge.
shell::CommandResult merge_mission(const std::string& project, std::int64_t id);

// Runs the project's merge line once: each waiting mission merges in its line's order; a
// mission that does not merge does not stop the others, except those whose branch holds
// its work. Answers {merged, conflict, refused, conflicts, waiting}.
shell::CommandResult merge_line(const std::string& project);

}  // namespace bm::app::bodies
