// The MCP hub's own configuration file (`config.json` in the hub's folder), shared with
// the hub: the system only adds servers under "mcps", never rewrites a file it cannot
// trust. Also the readers of servers that agent tools define directly.
#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"

namespace bm::agent {

// `VELMORA_MCP_HOME`, else `VELMORIN_MCP_HOME`, else `.velmora-mcp` (or an existing
// `.velmorin-mcp`) in the home folder.
std::filesystem::path velmora_mcp_home();

// An MCP server defined outside the hub.
struct DirectServer {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string url;
  std::map<std::string, std::string> headers;
  std::string source;
  bool operator==(const DirectServer&) const = default;
};

// "brindlemor", "velmora-mcp", "velmorin-mcp", "brackenloom", any letter case.
bool own_mcp_server_name(std::string_view name);
// The system's own server, the hub itself, or the hub run by a package runner.
bool is_own_or_hub_server(const DirectServer& server);
// The hub entry describes the server: the same url, else the same command and args.
bool same_server_definition(const Json& entry, const DirectServer& server);

// The servers of a Codex-style `config.toml`, by name; disabled ones left out.
std::vector<DirectServer> codex_mcp_servers(std::string_view text);
// The servers of a `.claude.json`, top level first, then each project's.
std::vector<DirectServer> claude_mcp_servers(std::string_view text);

// The document, the default one when the file does not exist, or the refusal sentence.
[[nodiscard]] std::expected<Json, std::string> load_hub_config(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::string> write_hub_config(const std::filesystem::path& path, std::string_view text);
// Copies the files' direct servers and the enabled registry servers into the hub's
// "mcps"; the names added, or one sentence.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> migrate_direct_servers(
    const std::filesystem::path& data, const std::vector<std::filesystem::path>& files,
    const std::filesystem::path& hub_home);

// The agent tool files that may define MCP servers: the home's `.claude.json`, the one
// in `CLAUDE_CONFIG_DIR`, each further Claude account's, then Codex's `config.toml`.
std::vector<std::filesystem::path> direct_server_config_files(const std::filesystem::path& data);
// With the app's hub switched on, moves the directly defined servers into the hub before
// an agent starts; a failure is only logged.
void move_direct_mcp_servers(const std::filesystem::path& data);

}  // namespace bm::agent
