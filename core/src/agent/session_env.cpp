#include "agent/session_env.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include "agent/account_folders.h"
#include "agent/account_state.h"
#include "agent/engine_defaults.h"
#include "agent/grok_hub_route.h"
#include "agent/handoff_command.h"
#include "agent/mcp_config.h"
#include "agent/session_helpers.h"
#include "agent/session_host.h"
#include "agent/session_vault.h"
#include "reliability/process.h"
#include "system/app_settings.h"
#include "system/language.h"
#include "system/log.h"
#include "system/login_path.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"

extern char** environ;

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& path) { return system::utf8_lossy(system::strip_verbatim_prefix(path).string()); }

bool same_ascii_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Markers of an agent tool this program itself may run under.
std::vector<std::string> inherited_agent_markers() {
  std::vector<std::string> names;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text = *entry;
    std::string name(text.substr(0, text.find('=')));
    std::string upper;
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "CLAUDECODE" || upper.starts_with("CLAUDE_CODE") || upper.starts_with("ANTIGRAVITY_"))
      names.push_back(name);
  }
  return names;
}

bool desktop_prefers_dark() {
  reliability::ChildCommand command;
  command.program = "gsettings";
  command.args = {"get", "org.gnome.desktop.interface", "color-scheme"};
  auto outcome = reliability::wait_with_timeout(command, std::chrono::seconds(3), false);
  return outcome && outcome->success &&
         system::utf8_lossy(outcome->stdout_bytes).find("prefer-dark") != std::string::npos;
}

std::string current_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

void replace_env_pair(EnvList& env, std::string name, std::string value) {
  std::erase_if(env, [&](const auto& pair) { return pair.first == name; });
  env.emplace_back(std::move(name), std::move(value));
}

std::string account_folder(std::string_view engine, std::string_view variable, const std::string& account_dir) {
  if (!account_dir.empty()) return account_dir;
  for (std::string name : {"BRINDLEMOR_USER_" + std::string(variable), std::string(variable)}) {
    std::string value = current_env(name.c_str());
    if (value.empty()) continue;
    fs::path parent = fs::path(value).parent_path();
    if (parent.filename() == std::string(engine) + "-accounts") continue;
    return value;
  }
  return "";
}

std::string color_fg_bg(std::string_view appearance, bool desktop_dark) {
  if (appearance == "dark") return "15;0";
  if (appearance == "light") return "0;15";
  return desktop_dark ? "15;0" : "0;15";
}

std::optional<std::pair<unsigned, unsigned>> last_pane_size(const fs::path& data) {
  static std::mutex lock;
  static std::map<fs::path, std::optional<std::pair<unsigned, unsigned>>> read;  // guarded by lock
  std::lock_guard guard(lock);
  if (auto it = read.find(data); it != read.end()) return it->second;
  std::optional<std::pair<unsigned, unsigned>> size;
  fs::path file = data / "terminal-size";
  auto text = system::posix::read_file(file);
  if (text) {
    unsigned cols = 0, rows = 0;
    char extra = 0;
    if (std::sscanf(text->c_str(), "%u %u %c", &cols, &rows, &extra) == 2 && cols > 1 && rows > 1 && cols < 10000 &&
        rows < 10000)
      size = std::pair{cols, rows};
    else
      system::log_line("session",
                       fmt::format("ignored the center pane size file: {} does not hold a size", file.string()));
  } else if (text.error().os_error != ENOENT) {
    system::log_line("session", fmt::format("ignored the center pane size file: {}", text.error().text()));
  }
  read[data] = size;
  return size;
}

[[nodiscard]] std::expected<SessionStartPlan, std::string> session_start_plan(const fs::path& data, const fs::path& zor,
                                                                const fs::path& session_folder,
                                                                const SessionLaunch& launch,
                                                                const std::optional<fs::path>& guard) {
  fs::path ipc = session_folder / "ipc";
  (void)system::posix::unlink(ipc / "activity");
  (void)system::posix::unlink(ipc / "failure.json");
  const std::string& engine = launch.engine;
  bool shell = engine == "shell";

  if (auto hooks = write_session_hooks(zor, session_folder, engine, shell ? std::nullopt : guard); !hooks)
    return std::unexpected(hooks.error());

  EnvList env;
  env.emplace_back("PATH", agent_path());
  env.emplace_back("BRINDLEMOR_HOME", path_text(data));
  env.emplace_back("BRINDLEMOR_PROJECT", launch.project);
  env.emplace_back("BRINDLEMOR_ZOR", path_text(zor));
  env.emplace_back("BRINDLEMOR_LANGUAGE", system::configured_language());
  env.emplace_back("ZOR_IPC_DIR", system::utf8_lossy(ipc.string()));
  env.emplace_back("ZOR_ENGINE", engine);
  // Agents that register the hub themselves start it as "<program> serve".
  if (auto hub = hub_serve_command(data)) env.emplace_back("BRINDLEMOR_HUB_CMD", *hub);
  // Grok starts the servers of its own config.toml: the hub goes through the companion.
  if (engine == "grok") {
    const char* grok_home = std::getenv("GROK_HOME");
    fs::path folder = grok_home && *grok_home ? fs::path(grok_home) : system::home_dir() / ".grok";
    (void)route_velmora_with_default_home(folder / "config.toml", data);
  }
  for (auto& pair : cargo_build_jobs()) env.push_back(std::move(pair));
  for (auto& name : inherited_agent_markers()) env.emplace_back(std::move(name), "");

  auto variable = agent_home_env(engine);
  std::string account_dir;
  if (variable) {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    double now = std::chrono::duration<double>(since).count();
    std::string folder;
    if (auto switched = switch_spent_account(data, engine, now)) {
      folder = *switched;
    } else if (auto handle = account_dir_env(engine, data)) {
      folder = active_account(read_account_state(*handle)).dir;
    }
    account_dir = account_folder(engine, *variable, folder);
    if (!account_dir.empty()) env.emplace_back(std::string(*variable), account_dir);
  }

  std::vector<std::string> custom_names;
  for (const auto& [name, value] : launch.env) {
    if (variable && same_ascii_name(name, *variable) && !value.empty()) account_dir = value;
    replace_env_pair(env, name, value);
    custom_names.push_back(name);
  }
  if (!custom_names.empty())
    system::log_line("session", fmt::format("session carries {} custom environment variable(s): {}",
                                            custom_names.size(), fmt::join(custom_names, ", ")));
  // The session's PATH (a custom one included), put back by the login-shell wrapper
  // after the user's profile has run.
  for (auto it = env.rbegin(); it != env.rend(); ++it)
    if (it->first == "PATH") {
      env.emplace_back(system::kept_path_variable(system::KeptPath::Agent), it->second);
      break;
    }

  if (shell) {
    env.emplace_back("BRINDLEMOR_AGENT", "");
    env.emplace_back("BRINDLEMOR_GUARD_DIR", "");
  } else {
    if (engine == "dadi") env.emplace_back("BRINDLEMOR_MCP_CONFIG", (session_folder / "mcp.json").string());
    if (engine == "tav") {
      std::vector<std::string> overrides;
      if (!launch.hub.empty())
        if (auto model = default_model_for(launch.hub, "tav")) {
          env.emplace_back("TAV_MODEL", *model);
          overrides.push_back("TAV_MODEL=" + *model);
        }
      std::string effort(system::trim(launch.effort));
      if (!effort.empty() && effort != "default") {
        env.emplace_back("TAV_EFFORT", effort);
        overrides.push_back("TAV_EFFORT=" + effort);
      }
      if (!overrides.empty())
        system::log_line("session", fmt::format("tav session tuning overrides: {}", fmt::join(overrides, ", ")));
    }
    if (engine == "codex")
      for (auto& pair : mcp_header_env(session_folder / "mcp.json")) env.push_back(std::move(pair));
    env.emplace_back("BRINDLEMOR_AGENT", engine);
    env.emplace_back("BRINDLEMOR_GUARD_DIR", "");
    if (!std::getenv("BASH_DEFAULT_TIMEOUT_MS")) env.emplace_back("BASH_DEFAULT_TIMEOUT_MS", "1800000");
    if (!std::getenv("BASH_MAX_TIMEOUT_MS")) env.emplace_back("BASH_MAX_TIMEOUT_MS", "3600000");
    add_session_vault_env(data, session_folder, launch.project, env);
  }

  SessionStartPlan plan;
  std::string appearance = system::load_settings(data).appearance.value_or("system");
  bool dark_desktop = appearance == "dark" || appearance == "light" ? false : desktop_prefers_dark();
  std::string fg_bg = color_fg_bg(appearance, dark_desktop);
  plan.look = fg_bg == "15;0" ? "dark" : "light";
  env.emplace_back("COLORTERM", "truecolor");
  env.emplace_back("COLORFGBG", fg_bg);
  std::string theme = plan.look == "dark" ? "groknight" : "grokday";
  if (engine == "grok") {
    env.emplace_back("GROK_APPEARANCE", plan.look);
    env.emplace_back("LC_GROK_APPEARANCE", plan.look);
    env.emplace_back("GROK_THEME", theme);
    env.emplace_back("LC_GROK_THEME", theme);
  }
  agent::ensure_agent_cli_env(env);
  if (engine == "grok")
    system::log_line("session", fmt::format("session environment: COLORFGBG={} GROK_THEME={} for the {} look", fg_bg,
                                            theme, plan.look));
  else
    system::log_line("session", fmt::format("session environment: COLORFGBG={} for the {} look", fg_bg, plan.look));

  std::string name = session_folder.filename().string();
  if (auto size = last_pane_size(data)) {
    plan.cols = size->first;
    plan.rows = size->second;
    system::log_line("session",
                     fmt::format("{}: starting at {}x{} ({})", name, plan.cols, plan.rows, "last center pane size"));
  } else {
    system::log_line("session", fmt::format("{}: starting at {}x{} (default {}x{}: {})", name, 120, 32, 120, 32,
                                            "no pane size yet"));
  }
  plan.env = std::move(env);
  return plan;
}

[[nodiscard]] std::expected<void, std::string> session_env(const fs::path& data, const fs::path& zor, const fs::path& session_folder,
                                             const SessionLaunch& launch, const std::vector<std::string>& command,
                                             const std::optional<fs::path>& guard) {
  auto plan = session_start_plan(data, zor, session_folder, launch, guard);
  if (!plan) return std::unexpected(plan.error());
  return spawn_session_host(zor, session_folder / "sock", launch.cwd, plan->cols, plan->rows, command, plan->env);
}

}  // namespace bm::agent
