// The adversary's command line: an agent tool started non-interactively with every
// tool allowed, its MCP servers cut down so it cannot reach the user's hub or services.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/cmdline.h"
#include "hub/mission_record.h"

namespace bm::mission {

struct AdversaryCommand {
  std::vector<std::string> args;                            // the tool's program and arguments
  std::vector<std::pair<std::string, std::string>> env;     // added to the run's environment
  std::string script;                                       // ends by running the arguments
};

// A one-shot run of the engine's tool for the prompt, or none for an engine without one.
std::optional<std::vector<std::string>> compact_agent_invocation(std::string_view engine, std::string_view prompt,
                                                               std::string_view approval,
                                                               const agent::RulesDelivery& rules);

std::optional<AdversaryCommand> adversary_command(std::string_view engine, std::string_view prompt,
                                                  const std::filesystem::path& data,
                                                  const std::optional<std::filesystem::path>& companion,
                                                  const std::filesystem::path& codex_config,
                                                  const std::filesystem::path& grok_config);

std::string adversary_prompt(const hub::Mission& mission, std::string_view base_commit);

// The user's login shell when it is a plain POSIX-style one, else /bin/sh.
std::string adversary_shell();

}  // namespace bm::mission
