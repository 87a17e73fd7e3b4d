#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands that start, queue, pause, resume and merge missions and pick the
// files attached to a new one.
std::span<const shell::CommandRow> missions_commands();

}  // namespace bm::app::commands
