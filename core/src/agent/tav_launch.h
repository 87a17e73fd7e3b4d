// The variables that tell the tav agent which folder it works in, which MCP configuration
// it may use and how far it may go, and the guard files its back ends read in guarded mode.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bm::agent {

// "tav-claude-guard.json" and "tav-codex-guard.json" go into the guard folder. Read only for
// approval "ask" and "tools"; with "all", full read and write, or, with a main checkout, write
// access under the edit guard; a guard file that cannot be written falls back to read only.
std::vector<std::pair<std::string, std::string>> tav_launch_env(const std::filesystem::path& workspace,
                                                                const std::optional<std::filesystem::path>& mcp_config,
                                                                std::string_view approval,
                                                                const std::optional<std::filesystem::path>& main_checkout,
                                                                const std::optional<std::filesystem::path>& companion,
                                                                const std::optional<std::filesystem::path>& guard_folder);

}  // namespace bm::agent
