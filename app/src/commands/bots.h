// The window's bot commands: the bots one project sees, every bot of the data folder,
// asking a bot, and switching whether a bot acts on its own.
#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

std::span<const shell::CommandRow> bots_commands();

}  // namespace bm::app::commands
