#pragma once
#include <filesystem>

namespace bm::agent {

// The MCP hub's configuration folder: VELMORA_MCP_HOME, else VELMORIN_MCP_HOME
// (trimmed, when not blank), else `.velmora-mcp` in the home folder, or
// `.velmorin-mcp` there when only that one exists.
std::filesystem::path velmora_mcp_home();

}  // namespace bm::agent
