// A channel as the window's panes read and write it: the newest messages (or those
// after a number) and the user's plain post, which reaches the sessions it addresses.
#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

std::span<const shell::CommandRow> messages_commands();

}  // namespace bm::app::commands
