#pragma once
#include <cstdint>
#include <string>

#include "shell/dispatcher.h"

namespace bm::app::bodies {

// Starts one mission of a project now, or queues it (marked as asked for by the user)
// when the start gate says wait; answers the project's mission list either way.
shell::CommandResult start_mission(const std::string& project, std::int64_t id);

}  // namespace bm::app::bodies
