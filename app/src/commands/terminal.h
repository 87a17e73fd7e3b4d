#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// terminal_attach, terminal_detach, terminal_input, terminal_resize, save_terminal_drop.
std::span<const shell::CommandRow> terminal_commands();

}  // namespace bm::app::commands
