#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands of the projects area.
std::span<const shell::CommandRow> projects_commands();

// The idle clean-up's trim of the briefing's process-wide cache.
void trim_window_briefing_cache();

}  // namespace bm::app::commands
