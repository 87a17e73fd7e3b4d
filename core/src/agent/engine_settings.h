#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace bm::agent {

// The model and reasoning effort a tool is set to use in its own configuration.
struct EngineModelSetting {
  std::optional<std::string> model;
  std::optional<std::string> effort;
  bool operator==(const EngineModelSetting&) const = default;
};

// Engine display name ("Claude", "Codex", "Antigravity") to its setting; always those three.
using EngineModelSettings = std::map<std::string, EngineModelSetting>;

// Reads the tools' files as they wrote them and never changes them; a missing or broken
// file means nothing is set.
EngineModelSettings read_engine_model_settings();
EngineModelSetting read_claude_model_setting(const std::filesystem::path& settings_json);
EngineModelSetting read_codex_model_setting(const std::filesystem::path& config_toml);
EngineModelSetting read_antigravity_model_setting(const std::filesystem::path& settings_json);

}  // namespace bm::agent
