#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands for a rebase, merge, cherry-pick or revert that stopped on conflicts:
// go on, undo it, or hand the conflicts to a new agent session.
std::span<const shell::CommandRow> paused_operations_commands();

}  // namespace bm::app::commands
