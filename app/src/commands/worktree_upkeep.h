#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands of the sidebar's worktree rows: catch a worktree up with its base
// branch, or remove it with its sessions and open missions.
std::span<const shell::CommandRow> worktree_upkeep_commands();

}  // namespace bm::app::commands
