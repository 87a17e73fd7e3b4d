#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands of the worktree area (lists, badges, files, changes, diffs).
std::span<const shell::CommandRow> worktrees_commands();

}  // namespace bm::app::commands
