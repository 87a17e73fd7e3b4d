// The command line an agent tool's interactive session starts with, in the form the
// session launcher hands to the terminal host, and the environment every session gets.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/cmdline.h"
#include "agent/session_launch.h"

namespace bm::agent {

// The files of one session the agent tool is pointed at. Without a configuration no
// engine gets MCP arguments, and the other two are not used.
struct SessionMcpPaths {
  std::optional<std::filesystem::path> config;  // the session's mcp.json
  std::filesystem::path companion;              // brindlemor-zor
  std::filesystem::path ipc_dir;                // the session's IPC folder
};

// The program first, then its arguments: approval flags, MCP configuration, rules and
// the first request, by engine (compared exactly). None for an engine without one.
std::optional<std::vector<std::string>> interactive_agent_command(std::string_view engine,
                                                                  std::string_view first_request,
                                                                  std::string_view approval,
                                                                  const SessionMcpPaths& mcp,
                                                                  const agent::RulesDelivery& rules);

// Adds AGY_CLI_DISABLE_AUTO_UPDATE=true and PYTHONIOENCODING=utf-8 unless a pair of that
// name (ASCII case ignored) is already there; present pairs keep value and place.
void ensure_agent_cli_env(agent::EnvList& env);

}  // namespace bm::agent
