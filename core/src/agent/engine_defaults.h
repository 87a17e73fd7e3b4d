#pragma once
#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::agent {

// One engine's defaults in a project.
struct AgentDefault {
  std::optional<std::string> model;
  std::optional<std::string> effort;  // low, medium, high, xhigh or max
  bool operator==(const AgentDefault&) const = default;
};

// A project's pinned engine and per-engine model and effort: `agent-defaults.json` in
// the project's hub folder.
struct ProjectAgentDefaults {
  std::optional<std::string> agent;
  std::map<std::string, AgentDefault> agents;  // byte order of the engine id
  bool operator==(const ProjectAgentDefaults&) const = default;
};

// The record from a JSON object (`agent`, `agents` with `model` and `effort`), unchecked;
// any other value, null included, and a wrongly typed field are refused.
std::optional<ProjectAgentDefaults> agent_defaults_from_json(const nlohmann::ordered_json& value);
// The object form, keys only where set ({} for empty defaults).
nlohmann::ordered_json agent_defaults_json(const ProjectAgentDefaults& defaults);

// Never fails; what cannot be read counts as absent. A pinned agent from the JSON file
// comes back unchecked; the legacy `agent` file counts only when it names an engine.
ProjectAgentDefaults read_agent_defaults(const std::filesystem::path& hub_folder);
// Checks and normalizes the record, writes it, and gives it back as written.
[[nodiscard]] std::expected<ProjectAgentDefaults, std::string> save_agent_defaults(
    const std::filesystem::path& hub_folder, const ProjectAgentDefaults& defaults);
// Clears the pinned agent of every project pinned to the engine; the hub folder names
// it changed, sorted.
std::vector<std::string> unpin_default_agent(const std::filesystem::path& data_folder, std::string_view engine);
std::optional<std::string> default_model_for(const std::filesystem::path& hub_folder, std::string_view engine);

// "codex=gpt-5/high", "-" for no model, "default" for no effort; one per entry.
std::vector<std::string> agent_defaults_summary(const std::map<std::string, AgentDefault>& agents);

// 1 to 100 ASCII letters, digits and . - _ : / [ ].
bool valid_model_name(std::string_view text);
// Puts the model option the command's engine takes into an agent command line, unless
// the line already holds one or the model is not a valid name.
std::vector<std::string> add_model_flag(std::string_view model, std::vector<std::string> args);
// Replaces the value of an existing -m or --model, else adds the engine's option.
std::vector<std::string> add_model_arg_if_valid(std::vector<std::string> args, const std::optional<std::string>& model);

}  // namespace bm::agent
