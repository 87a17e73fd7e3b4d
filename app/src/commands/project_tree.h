#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// The window command that reads everything the sidebar shows under one project.
std::span<const shell::CommandRow> project_tree_commands();

}  // namespace bm::app::commands
