/*
 * Turns the paths of a session into the tool context that interactive_agent_argv expects and lets
 * that function choose the arguments by engine. Separately it fills in default environment
 * variables that the session's list does not have yet.
 */
#include "agent/handoff_command.h"

#include <algorithm>
#include <optional>

#include "system/paths.h"
#include "system/text.h"

namespace bm::agent {

std::optional<std::vector<std::string>> interactive_agent_command(std::string_view engine,
                                                                  std::string_view first_request,
                                                                  std::string_view approval,
                                                                  const SessionMcpPaths& mcp,
                                                                  const agent::RulesDelivery& rules) {
  std::optional<agent::ToolContext> context;
  // The context is filled as a whole or stays empty, so the engine code has a single condition to
  // test.
  if (mcp.config)
    context = agent::ToolContext{system::display_path(*mcp.config), system::display_path(mcp.companion),
                                 system::display_path(mcp.ipc_dir)};
  return agent::interactive_agent_argv(engine, first_request, approval, context, rules);
}

void ensure_agent_cli_env(agent::EnvList& env) {
  auto has = [&](std::string_view name) {
    return std::any_of(env.begin(), env.end(), [&](const auto& pair) {
      return system::to_lower_ascii(pair.first) == system::to_lower_ascii(name);
    });
  };
  // Each name is looked up on its own: a list holding "pythonioencoding" gains just the AGY
  // variable.
  if (!has("AGY_CLI_DISABLE_AUTO_UPDATE")) env.emplace_back("AGY_CLI_DISABLE_AUTO_UPDATE", "true");
  if (!has("PYTHONIOENCODING")) env.emplace_back("PYTHONIOENCODING", "utf-8");
}

}  // namespace bm::agent
