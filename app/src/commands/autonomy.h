#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands of the autonomy panel: its snapshot, pausing and resuming, and
// marking a change rolled back.
std::span<const shell::CommandRow> autonomy_commands();

}  // namespace bm::app::commands
