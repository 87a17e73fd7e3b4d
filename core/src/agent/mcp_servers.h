// The user's own MCP servers, kept in `mcp/servers.json` of the data folder: reading and
// writing the registry, judging a new entry, and probing whether a server answers.
#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "system/json.h"

namespace bm::agent {

// One registry entry. A local program has a command; a remote server a url; a shared
// server a url and the start command of the one local process that serves it.
struct McpServer {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string url;
  std::map<std::string, std::string> headers;
  std::string start;
  bool enabled = true;
  Json extra = Json::object();  // members this system does not know, kept in their order

  bool is_remote() const { return !url.empty() && start.empty(); }
  bool is_shared() const { return !url.empty() && !start.empty(); }
};

std::filesystem::path mcp_servers_file(const std::filesystem::path& data);
// The registry in file order; empty (and logged) when it is not valid.
std::vector<McpServer> read_mcp_servers(const std::filesystem::path& data);
// The registry as strict reading sees it: the list, or the reader's error text. A
// missing or unreadable file is an empty list.
[[nodiscard]] std::expected<std::vector<McpServer>, std::string> parse_mcp_servers(std::string_view text);
std::string mcp_servers_text(const std::vector<McpServer>& servers);
[[nodiscard]] std::expected<void, std::string> write_mcp_servers(const std::filesystem::path& data,
                                                                 const std::vector<McpServer>& servers);

// Why a server is not added; `text` only for blockedUrl.
struct McpServerProblem {
  enum class Kind { badName, reserved, taken, nothingToRun, badUrl, blockedUrl };
  Kind kind;
  std::string text;
  bool operator==(const McpServerProblem&) const = default;
};
std::string_view problem_word(McpServerProblem::Kind kind);
std::optional<McpServerProblem> check_new_server(const McpServer& candidate, const std::vector<McpServer>& servers);

// The sentence the window shows for a refusal, in the UI language.
std::string mcp_registry_error_text(const McpServerProblem& problem);

// A new entry from the page's form: a target starting with http:// or https:// is a
// remote server whose pair lines are headers ("Name: value"); any other target is a
// command line whose pair lines are environment variables ("NAME=value").
McpServer new_mcp_server(std::string_view name, std::string_view target, std::string_view pairs,
                         std::string_view start);
// "key<separator>value" lines, trimmed; lines without the separator or with an empty key
// are skipped, a later key replaces an earlier one.
std::map<std::string, std::string> parse_pair_lines(std::string_view text, char separator);

// Registry edits behind the MCP page. Each reads, changes and atomically replaces the
// whole file, and logs what it did under "mcp".
struct McpAddRefusal {
  std::variant<McpServerProblem, std::string> why;  // the check's problem, or a read or write failure
};
[[nodiscard]] std::expected<void, McpAddRefusal> add_mcp_server(const std::filesystem::path& data,
                                                                const McpServer& candidate);
// A name that is not registered, or a state it already has, changes nothing.
[[nodiscard]] std::expected<void, std::string> toggle_mcp_server(const std::filesystem::path& data,
                                                                 std::string_view name, bool enabled);
[[nodiscard]] std::expected<void, std::string> remove_mcp_server(const std::filesystem::path& data,
                                                                 std::string_view name);

// `mcp/hub.json`: "enabled" then "command", indented, written atomically.
struct VelmorinHubConfig;
[[nodiscard]] std::expected<void, std::string> save_hub_config(const std::filesystem::path& data,
                                                               const VelmorinHubConfig& config);
// Turns the velmora-mcp hub on or off for the sessions that start from now on; the state it
// already has writes nothing.
[[nodiscard]] std::expected<void, std::string> toggle_mcp_hub(const std::filesystem::path& data, bool enabled);

struct Connected {
  std::string server;
};
struct Failed {
  std::string reason;
};
struct NeedsLogin {
  std::string metadata;  // the protected-resource metadata address the server named, or empty
};
using McpProbeStatus = std::variant<Connected, Failed, NeedsLogin>;
// The variant's name and its field in braces, for log lines.
std::string probe_status_text(const McpProbeStatus& status);

// Starts the server's command and asks it to initialize over standard input and output.
McpProbeStatus probe_local_server(const McpServer& server, std::chrono::milliseconds limit);
// Checks the address, then sends the initialize request over HTTPS.
McpProbeStatus probe_remote_server(const McpServer& server, std::chrono::milliseconds limit);
// Whether the server answers; logged with its duration.
McpProbeStatus probe_mcp_server(const McpServer& server, std::chrono::milliseconds limit);

}  // namespace bm::agent
