// Which agent a launch uses, and the command line each engine's interactive session
// starts with: approval mode, MCP servers and hooks, rules text and first request.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agents_md.h"
#include "agent/session_launch.h"

namespace bm::agent {

struct AgentChoice {
  std::string agent;
  std::string effort;
  std::optional<std::string> model;
  bool operator==(const AgentChoice&) const = default;
};

// The program and its arguments, or none when the engine has no command.
std::optional<std::vector<std::string>> interactive_agent_argv(std::string_view engine, std::string_view request,
                                                               std::string_view approval_mode,
                                                               const std::optional<ToolContext>& context,
                                                               const RulesDelivery& rules);

// An explicit agent or effort wins; then the project's defaults; then the built-in ones.
AgentChoice resolve_agent_choice(const std::filesystem::path& hub, const std::optional<std::string>& agent,
                                 const std::optional<std::string>& effort);
// Claude refuses --dangerously-skip-permissions under uid 0 unless IS_SANDBOX=1 and exits at
// once; the sentence to give instead of a session that ends without a word (none: it will run).
// `env` is the session's own variables; the program's environment fills what it leaves out.
std::optional<std::string> claude_root_refusal(const std::vector<std::string>& command, const EnvList& env,
                                               unsigned uid);
// The sentence above, in either language.
bool is_claude_root_refusal(std::string_view text);

// For work nobody picked an agent for: the project's pinned agent, else the engine
// free for unassigned work.
AgentChoice unassigned_agent_choice(const std::filesystem::path& hub, const std::filesystem::path& data,
                                    std::string_view search_path);

// The agent search path built from the given PATH value (none: nothing inherited).
std::string agent_path_for(const std::optional<std::string>& path, const std::filesystem::path& home);

}  // namespace bm::agent
