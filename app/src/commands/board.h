#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands that show a project's board and archive and bring issues back.
std::span<const shell::CommandRow> board_commands();

}  // namespace bm::app::commands
