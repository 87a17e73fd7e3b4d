// The window's bot listings: the bots one project sees, and every bot of the data folder.
#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

std::span<const shell::CommandRow> bots_commands();

}  // namespace bm::app::commands
