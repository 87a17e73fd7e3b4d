#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// The window command behind the global search palette.
std::span<const shell::CommandRow> workspace_search_commands();

}  // namespace bm::app::commands
