#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// mcp_servers_page and the registry's add, remove, toggle and check.
std::span<const shell::CommandRow> mcp_servers_commands();

}  // namespace bm::app::commands
