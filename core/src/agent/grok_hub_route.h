// Grok reads its MCP servers from its own `config.toml`. Before a Grok session starts, the
// hub entry there is made to start through the companion's `hub-bridge`, and servers the
// hub already runs are switched off so Grok does not start a second copy of them.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/hub_config.h"

namespace bm::agent {

// The hub's program when it is started as "<program> serve".
std::optional<std::string> hub_serve_command(const std::filesystem::path& data);
// Rewrites an existing hub entry to start through the bridge; whether the file was written.
bool route_hub_entry_through_bridge(const std::filesystem::path& config, const std::filesystem::path& data);
// Routes the hub through the bridge and switches off the file's servers the hub already
// runs; their names (empty when nothing was done).
std::vector<std::string> route_velmora_via_hub_bridge(const std::filesystem::path& config,
                                                      const std::filesystem::path& data,
                                                      const std::filesystem::path& hub_home);
std::vector<std::string> route_velmora_with_default_home(const std::filesystem::path& config,
                                                         const std::filesystem::path& data);
// The names of the given servers that the hub's own configuration already runs.
std::vector<std::string> servers_hub_runs(const std::filesystem::path& hub_home,
                                          const std::vector<DirectServer>& servers);

// "--deny" and "MCPTool(<name>__*)" for each server table of Grok's own configuration
// file that is not one of the system's own, so an interactive session stays off them.
std::vector<std::string> grok_deny_args(const std::filesystem::path& config);

}  // namespace bm::agent
