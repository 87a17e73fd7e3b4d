#pragma once
#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "reliability/process.h"

namespace bm::agent {

// An engine is carried everywhere as its id text, compared byte for byte.
using Engine = std::string;

// The engines that take each other's work when one is limited, in default order.
inline constexpr std::array<std::string_view, 5> kFallbackEngines = {"claude", "codex", "antigravity", "grok", "dadi"};

bool is_fallback_engine(std::string_view id);
// The six engine ids, `tav` included.
bool is_engine_id(std::string_view id);

// "Claude", "Codex", "Antigravity", "Grok", "Voru", "TAV"; any other text unchanged.
std::string engine_display_name(std::string_view id);
// The command looked up on the search path, or nothing for an unknown id.
std::optional<std::string_view> engine_command(std::string_view id);

// The user's fallback order: always the five fallback engines, each once.
using AgentPriority = std::vector<Engine>;

AgentPriority default_agent_priority();
AgentPriority normalize_agent_priority(const std::vector<std::string>& ids);
// `agent-priority.json` in the folder; any problem gives the default order, silently.
AgentPriority read_agent_priority(const std::filesystem::path& folder);
// Stores the normalized list and returns it; the error is the system's text. When the
// first engine changes, projects pinned to the old first engine are unpinned.
[[nodiscard]] std::expected<AgentPriority, std::string> save_agent_priority(const std::filesystem::path& folder,
                                                              const std::vector<std::string>& ids);

// The PATH agent processes get: the process's PATH, the tools' usual folders under the
// home folder that exist, then the system folders.
std::string agent_search_path();
// An agent or tool child whose PATH is the agent search path.
reliability::ChildCommand command_with_agent_path(std::string program, std::vector<std::string> args);
// Whether the engine's command is an executable regular file in one of the folders.
bool engine_on_path(std::string_view search_path, std::string_view id);

using EngineCheck = std::function<bool(const std::string&)>;
std::optional<Engine> first_allowed_engine(std::string_view current, const std::vector<Engine>& ids,
                                           const std::set<Engine>& excluded, const EngineCheck& check);
// Never gives `tav`.
std::optional<Engine> first_other_engine(std::string_view current, const std::vector<Engine>& ids,
                                         const EngineCheck& check);

}  // namespace bm::agent
