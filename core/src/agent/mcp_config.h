// Each session's MCP configuration: the companion's own server first, then the unified
// MCP hub through the companion's `hub-bridge`, or without the hub the user's registry
// servers and the ontology memory server. Also the session's `hooks.json`.
#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/mcp_servers.h"
#include "agent/codex_mcp_names.h"
#include "system/json.h"

namespace bm::agent {

// `mcp/hub.json` in the data folder.
struct VelmorinHubConfig {
  std::string command;
  bool enabled = false;
  Json extra = Json::object();  // keys of a newer version, written back after these two
};
// A missing or unreadable file is the hub off with no command; one that does not parse is
// logged.
VelmorinHubConfig read_velmorin_hub_config(const std::filesystem::path& data);

// The ontology memory server: `mcp/ontology.json` with "url" and an optional "token".
struct OntologyServer {
  std::string url;
  std::optional<std::string> token;
};
std::optional<OntologyServer> read_ontology_server_configs(const std::filesystem::path& data);

struct HubLaunch {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const HubLaunch&) const = default;
};

// Words of a command line: blanks separate, quotes group, backslashes escape only a quote
// (or outside quotes a blank) after them, so Windows-style paths keep theirs.
std::vector<std::string> split_command_words(std::string_view text);
// `velmora-mcp`, else `velmorin-mcp`, in the ':'-separated folders.
std::optional<std::string> find_hub_program(std::string_view search_path);
// A TOML basic string.
std::string toml_quote(std::string_view text);

Json base_mcp_config(const std::filesystem::path& zor, const std::filesystem::path& ipc_dir, std::string_view engine);
Json session_mcp_config(const std::filesystem::path& data, const std::filesystem::path& zor,
                        const std::filesystem::path& ipc_dir, std::string_view engine);
std::optional<HubLaunch> hub_launch(const std::filesystem::path& data);
std::optional<HubLaunch> resolve_hub_launch(std::string_view command, std::string_view search_path);
// A hub started with "serve" runs through `<zor> hub-bridge -- <program> ... serve`, so
// agents share the running hub daemon instead of starting another.
HubLaunch route_hub_launch_through_bridge(const std::filesystem::path& zor, const HubLaunch& launch);
// `mcp/brindlemor-zor-path`, rewritten only when the path changed.
void record_zor_path(const std::filesystem::path& data, const std::filesystem::path& zor);

// Codex reads no mcp.json: the same servers as `-c` values, and direct servers of its
// own config turned off.
std::vector<std::string> codex_mcp_overrides(const std::filesystem::path& mcp_json,
                                             const std::filesystem::path& codex_config);
// Header values reach Codex through its environment, never its argument vector.
std::vector<std::pair<std::string, std::string>> mcp_header_env(const std::filesystem::path& mcp_json);
std::string mcp_header_variable(std::string_view server, std::string_view header);

// `hooks.json` in the session folder: the activity and inbox hooks, and the edit guard's
// hooks when the working folder is guarded.
[[nodiscard]] std::expected<void, std::string> write_session_hooks(
    const std::filesystem::path& zor, const std::filesystem::path& session_folder, std::string_view engine,
    const std::optional<std::filesystem::path>& guard = std::nullopt);

}  // namespace bm::agent
