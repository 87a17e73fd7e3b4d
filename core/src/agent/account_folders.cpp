/*
 * Works out which configuration folder an engine account uses, from a fixed table of engines, the
 * environment and the saved account state. An engine without a row in the table gets no handle.
 * The lookup also runs the other way, from a folder to its account, comparing paths as text
 * without touching the disk.
 */
#include "agent/account_folders.h"

#include <array>
#include <cstdlib>
#include <optional>

#include "system/paths.h"
#include "system/text.h"

namespace bm::agent {
namespace {

struct HomeRow {
  std::string_view engine;
  std::string_view variable;
  std::string_view folder;
};

constexpr std::array<HomeRow, 5> kHomes = {{
    {"claude", "CLAUDE_CONFIG_DIR", ".claude"},
    {"codex", "CODEX_HOME", ".codex"},
    {"grok", "GROK_HOME", ".grok"},
    {"dadi", "DADI_HOME", ".dadi"},
    {"antigravity", "ANTIGRAVITY_APP_DATA_DIR", ".gemini/antigravity-cli"},
}};

const HomeRow* find_home(std::string_view engine) {
  for (const auto& row : kHomes)
    if (row.engine == engine) return &row;
  return nullptr;
}

std::optional<std::string> env_text(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value || !*value || !system::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string_view> agent_home_env(std::string_view engine) {
  if (const auto* row = find_home(engine)) return row->variable;
  return std::nullopt;
}

std::optional<std::string_view> agent_default_folder(std::string_view engine) {
  if (const auto* row = find_home(engine)) return row->folder;
  return std::nullopt;
}

std::optional<EngineAccounts> account_dir_env(std::string_view engine, const std::filesystem::path& data_folder) {
  if (engine.empty()) return std::nullopt;
  auto variable = agent_home_env(engine);
  if (!variable) return std::nullopt;
  return EngineAccounts{std::string(engine), data_folder, *variable};
}

std::string user_account_dir(const EngineAccounts& handle, const Account& account) {
  if (!account.dir.empty()) return account.dir;
  std::string variable(handle.home_env);
  // The prefixed variable wins over the engine's own one, which may point at an account folder of
  // ours.
  auto candidate = env_text("BRINDLEMOR_USER_" + variable);
  if (!candidate) candidate = env_text(variable);
  if (!candidate) return "";
  std::filesystem::path path(*candidate);
  // A value left over from one of our own account folders is not the user's folder.
  auto last = path.lexically_normal();
  // A trailing slash leaves an empty last name, so it is dropped first: for codex,
  // `/d/codex-accounts/a1/` and `/d/codex-accounts/a1` both have the parent `codex-accounts` and
  // give an empty answer.
  if (last.has_filename() == false) last = last.parent_path();
  if (last.empty() || last == last.root_path() || !last.has_relative_path()) return *candidate;
  auto parent = last.parent_path();
  if (parent.has_relative_path() && parent.filename() == handle.engine + "-accounts") return "";
  return *candidate;
}

// With `fold`, `\\?\C:\Users\Me\` becomes `c:/users/me`; end slashes are cut last, once
// backslashes have turned. Only ASCII letters change case, and a lone `/` stays.
std::string folder_compare_key(bool fold, std::string_view path) {
  std::string key(path);
  if (key.starts_with("\\\\?\\")) key.erase(0, 4);
  if (fold) {
    for (char& c : key) {
      if (c == '\\') c = '/';
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

bool same_folder_text(std::string_view a, std::string_view b) {
  return folder_compare_key(false, a) == folder_compare_key(false, b);
}

// Without a folder this finds the first account with an empty dir. A folder that matches no
// account also gives "default", so the caller cannot tell an unknown folder from the user's own.
Account account_for_folder(const EngineAccounts& handle, const std::optional<std::string>& folder) {
  State state = read_account_state(handle);
  for (const auto& account : state.accounts) {
    if (folder ? same_folder_text(account.dir, *folder) : account.dir.empty()) return account;
  }
  return {"default", ""};
}

Account read_active_account(const EngineAccounts& handle) { return active_account(read_account_state(handle)); }

// Takes each variable as it stands, without the prefixed one or the test for our own account
// folders that user_account_dir makes. The three engines named must keep their rows in kHomes,
// since the lookups are dereferenced unchecked.
AgentConfigDirs agent_config_dirs() {
  auto dir = [](std::string_view engine) {
    std::string variable(*agent_home_env(engine));
    const char* value = std::getenv(variable.c_str());
    if (value && *value) return std::filesystem::path(value);
    return system::home_dir() / std::filesystem::path(std::string(*agent_default_folder(engine)));
  };
  return AgentConfigDirs{dir("claude"), dir("codex"), dir("antigravity")};
}

AgentConfigTargets codex_home_dir() {
  auto folder = [](const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    if (value && *value) return std::filesystem::path(value);
    return system::home_dir() / std::filesystem::path(std::string(fallback));
  };
  // The first two are files and the third a folder; the names repeat those in kHomes and must
  // follow a change there.
  return {folder("CODEX_HOME", ".codex") / "config.toml", folder("GROK_HOME", ".grok") / "config.toml",
          folder("ANTIGRAVITY_APP_DATA_DIR", ".gemini/antigravity-cli")};
}

}  // namespace bm::agent
