#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// mcp_servers_page, the registry's add, remove, toggle and check, and the hub switch.
std::span<const shell::CommandRow> mcp_servers_commands();

}  // namespace bm::app::commands
