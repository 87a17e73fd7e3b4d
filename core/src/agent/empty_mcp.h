#pragma once
#include <filesystem>
#include <optional>

namespace bm::agent {

// A new `mcp.json` naming no MCP server, in a fresh private "bm-empty-mcp-…" folder of
// the system's temporary folder, for a run that must see no server; none on any failure.
// The caller owns the folder and removes it.
std::optional<std::filesystem::path> empty_mcp_config();

}  // namespace bm::agent
