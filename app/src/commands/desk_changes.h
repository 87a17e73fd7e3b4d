#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands of the desk's Changes pane: a folder's uncommitted changes with their
// review marks, one file's change taken back, everything committed.
std::span<const shell::CommandRow> desk_changes_commands();

}  // namespace bm::app::commands
