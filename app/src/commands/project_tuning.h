#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands of the project menu's tuning: boosts, merge settings, the target
// branch, the work branch's merge, user worktrees and the project's name.
std::span<const shell::CommandRow> project_tuning_commands();

}  // namespace bm::app::commands
