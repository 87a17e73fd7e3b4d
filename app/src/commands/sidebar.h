#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands that arrange the sidebar: shared folders and the rows in them, the
// order, hiding and sorting of the project list, and the hidden pages.
std::span<const shell::CommandRow> sidebar_commands();

}  // namespace bm::app::commands
