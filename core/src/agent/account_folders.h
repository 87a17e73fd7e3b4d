#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/account_state.h"

namespace bm::agent {

// Each agent tool keeps its sign-in and settings in a configuration folder that one
// variable of its environment can move; an added account gets a folder of its own in
// `<engine>-accounts` in the data folder, the user's own account keeps the tool's folder.

// CLAUDE_CONFIG_DIR, CODEX_HOME, GROK_HOME, DADI_HOME, ANTIGRAVITY_APP_DATA_DIR.
std::optional<std::string_view> agent_home_env(std::string_view engine);
// The tool's folder when its variable is not set, relative to the home folder.
std::optional<std::string_view> agent_default_folder(std::string_view engine);
std::optional<EngineAccounts> account_dir_env(std::string_view engine, const std::filesystem::path& data_folder);
// The value the configuration variable gets when the tool runs for the account; empty
// text means the variable is left out.
std::string user_account_dir(const EngineAccounts& handle, const Account& account);
// The comparison form of a folder: without a leading "\\?\" and trailing slashes; with
// `fold`, backslashes become slashes and ASCII letters are lowered.
std::string folder_compare_key(bool fold, std::string_view path);
bool same_folder_text(std::string_view a, std::string_view b);
// The first account with that folder (the user's own account without one); "default"
// with no folder when none matches. Reads without the lock.
Account account_for_folder(const EngineAccounts& handle, const std::optional<std::string>& folder);
Account read_active_account(const EngineAccounts& handle);

// Where Claude Code, Codex and Antigravity keep their conversations and settings: each
// tool's variable when set and not empty (taken as given), else its folder in the home.
struct AgentConfigDirs {
  std::filesystem::path claude;
  std::filesystem::path codex;
  std::filesystem::path antigravity;
};
AgentConfigDirs agent_config_dirs();

// Codex's config.toml, Grok's config.toml and the Antigravity data folder, where MCP
// entries and session settings are written.
struct AgentConfigTargets {
  std::filesystem::path codex_config;
  std::filesystem::path grok_config;
  std::filesystem::path antigravity_dir;
};
// CODEX_HOME, GROK_HOME and ANTIGRAVITY_APP_DATA_DIR when set and not empty, else their
// folders in the home.
AgentConfigTargets codex_home_dir();

}  // namespace bm::agent
