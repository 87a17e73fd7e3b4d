#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands of the project menu's tuning: boosts, merge settings, the target
// branch, the work branch's merge and user worktrees.
std::span<const shell::CommandRow> project_tuning_commands();

}  // namespace bm::app::commands
