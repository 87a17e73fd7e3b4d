// What the window's MCP servers page shows: the built-in servers, the user's registry
// and the unified MCP hub's state.
#pragma once
#include <filesystem>

#include "agent/mcp_servers.h"
#include "system/json.h"

namespace bm::agent {

// One registry entry as the page shows it.
Json registry_server_view(const McpServer& server);
// One member of the hub config's "mcps" as the page shows it.
Json hub_sub_server_view(const std::string& name, const Json& entry);
// The hub's setting, program, daemon, config file and servers.
Json read_hub_status(const std::filesystem::path& data, const std::filesystem::path& hub_home);
// builtIn, servers and hub, in that order.
Json velmora_session_entry(const std::filesystem::path& data, const std::filesystem::path& hub_home);

}  // namespace bm::agent
