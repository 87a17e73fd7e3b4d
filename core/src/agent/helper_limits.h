// What confines a helper agent to the browser tools of the system's own MCP server, per
// engine: flags, configuration overrides and settings text. Nothing here starts or writes.
#pragma once
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/account_folders.h"
#include "agent/helper_registry.h"
#include "system/json.h"

namespace bm::agent {

inline constexpr std::array<std::string_view, 10> kHelperBrowserTools = {
    "browser_open",  "browser_profiles", "browser_state", "browser_read_text",  "browser_tabs",
    "browser_click", "browser_type",     "browser_do",    "browser_screenshot", "browser_close"};

// {"mcpServers":{"brindlemor":{command, ["browser-mcp"], env}}}: the companion's browser
// server is the helper's only MCP server.
Json helper_mcp_config(const HelperSpawn& spawn);
std::vector<std::string> codex_helper_overrides(const std::filesystem::path& codex_config);
std::vector<std::string> grok_helper_args(const std::filesystem::path& grok_config);
std::string antigravity_helper_settings(const std::filesystem::path& antigravity_dir);
// The user's `read_file(...)` allow rules that reach outside the data folder's `mcp`.
std::vector<std::string> antigravity_read_rules_to_deny(const std::filesystem::path& settings,
                                                        const std::filesystem::path& antigravity_dir);
// "/" or "//" first for a rooted path, then the non-empty names between slashes.
std::vector<std::string> path_components(const std::filesystem::path& path);

}  // namespace bm::agent
