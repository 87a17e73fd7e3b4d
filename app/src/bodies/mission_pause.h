#pragma once
#include <cstdint>
#include <string>

#include "shell/dispatcher.h"

namespace bm::app::bodies {

// Pauses one mission and puts its agent session to sleep (ending it when it cannot
// sleep); answers the project's mission list.
shell::CommandResult pause_mission(const std::string& project, std::int64_t id);
// Resumes a paused mission: grades it when it had finished, else wakes its sleeping
// session or launches a fresh one; answers the project's mission list.
shell::CommandResult resume_mission(const std::string& project, std::int64_t id);

}  // namespace bm::app::bodies
