#include "agent/session_helpers.h"

#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "agent/account_folders.h"
#include "agent/account_state.h"
#include "agent/engine.h"
#include "git/output.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/login_path.h"
#include "system/paths.h"

namespace bm::agent {

namespace fs = std::filesystem;

namespace {

bool regular_file_at(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_hex4(std::string_view word) {
  if (word.size() != 4) return false;
  for (char c : word)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::optional<fs::path> find_zor_binary() {
  if (const char* named = std::getenv("BRINDLEMOR_ZOR"); named && *named && regular_file_at(named))
    return fs::path(named);
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return std::nullopt;
  if (!self.has_parent_path()) return std::nullopt;
  fs::path candidate = self.parent_path() / "brindlemor-zor";
  if (regular_file_at(candidate)) return candidate;
  system::log_line("session", fmt::format("no brindlemor-zor beside {}: agents run without a terminal", self.string()));
  return std::nullopt;
}

std::string agent_path() { return agent_search_path(); }

std::string fresh_session_id(std::uint64_t unix_nanos, std::uint32_t pid) {
  std::uint32_t value = static_cast<std::uint32_t>(unix_nanos) ^ static_cast<std::uint32_t>(pid << 16);
  return fmt::format("{:08X}", value);
}

std::string new_session_id(std::string_view prefix) {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::string fresh =
      fresh_session_id(nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos), static_cast<std::uint32_t>(::getpid()));
  auto space = prefix.rfind(' ');
  std::string_view word = space == std::string_view::npos ? prefix : prefix.substr(space + 1);
  if (!is_hex4(word)) return fresh;
  std::string id;
  for (char c : word) id += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return id + fresh.substr(4);
}

std::string session_kind_name(std::string_view engine) {
  if (engine == "claude") return "Claude";
  if (engine == "codex") return "Codex";
  if (engine == "antigravity") return "Antigravity";
  if (engine == "grok") return "Grok";
  if (engine == "dadi") return "Voru";
  if (engine == "tav") return "TAV";
  return "Shell";
}

bool same_folder(const fs::path& a, const fs::path& b) {
  auto plain = [](const fs::path& path) {
    std::string text = git::plain_path_string(path);
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
  };
  std::string left = plain(a);
  std::string right = plain(b);
  return !left.empty() && left == right;
}

std::string user_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell && *shell == '/') return shell;
  return "/bin/sh";
}

std::optional<std::string> switch_spent_account(const fs::path& data, std::string_view engine, double now) {
  auto handle = account_dir_env(engine, data);
  if (!handle) return std::nullopt;
  std::optional<Account> switched;
  std::string spent_name;
  change_account_state(*handle, [&](State& state) {
    Account current = active_account(state);
    if (!account_spent_now(state, current.id, now).first) return;
    auto next = next_usable_account(state, now);
    if (!next || *next == current.id) return;
    state.active = *next;
    spent_name = current.id;
    switched = active_account(state);
  });
  if (!switched) return std::nullopt;
  system::log_line("session",
                   fmt::format("{} account {} is already spent: switching to {}", engine, spent_name, switched->id));
  return switched->dir;
}

std::string session_account_dir(const fs::path& data, const SessionLaunch& launch) {
  if (launch.engine.empty()) return "";
  auto variable = agent_home_env(launch.engine);
  if (!variable) return "";
  for (const auto& [name, value] : launch.env) {
    if (value.empty() || name.size() != variable->size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>((*variable)[i])))
        same = false;
    if (same) return value;
  }
  auto since = std::chrono::system_clock::now().time_since_epoch();
  double now = std::max(0.0, std::chrono::duration<double>(since).count());
  if (auto folder = switch_spent_account(data, launch.engine, now)) return *folder;
  auto handle = account_dir_env(launch.engine, data);
  if (!handle) return "";
  return active_account(read_account_state(*handle)).dir;
}

namespace {

constexpr std::string_view kPlainScript = "exec \"$@\"";
constexpr std::string_view kAgyRegistration =
    "if \"$1\" mcp list 2>/dev/null | grep -Eq '^zor[[:space:]].*BRINDLEMOR_ZOR'; then \"$1\" mcp remove zor "
    ">/dev/null 2>&1 || true; fi; \"$1\" mcp add -- brindlemor /bin/sh -c 'exec \"$BRINDLEMOR_ZOR\" mcp' "
    ">/dev/null 2>&1 || true; ";
constexpr std::string_view kAgyHubRegistration =
    "if [ -n \"${BRINDLEMOR_HUB_CMD:-}\" ]; then \"$1\" mcp add -- velmora-mcp /bin/sh -c 'if [ -x "
    "\"${BRINDLEMOR_ZOR:-}\" ]; then exec \"$BRINDLEMOR_ZOR\" hub-bridge -- \"${BRINDLEMOR_HUB_CMD:-velmora-mcp}\" "
    "serve; else exec \"${BRINDLEMOR_HUB_CMD:-velmora-mcp}\" serve; fi' >/dev/null 2>&1 || true; fi; ";

}  // namespace

std::vector<std::string> login_shell_command(const std::vector<std::string>& command) {
  std::string own = user_shell();
  if (!command.empty() && command.front() == own) return command;
  std::string shell = system::posix_shell(own) ? own : "/bin/sh";
  // The session's agent search path goes back in front after the user's profile, so the
  // tool the app found is the one that starts.
  std::string script = system::keep_path_prefix(system::KeptPath::Agent);
  if (!command.empty() && command.front() == "agy") script += std::string(kAgyRegistration) + std::string(kAgyHubRegistration);
  script += kPlainScript;
  std::vector<std::string> out{shell, "-l", "-c", script, "brindlemor-agent"};
  out.insert(out.end(), command.begin(), command.end());
  return out;
}

fs::path tav_conversation_dir(const fs::path& data, const std::optional<ToolContext>& context) {
  if (context) return fs::path(context->ipc_dir) / "tav";
  fs::path fallback = data / "tmp" / "brindlemor-tav" / "session";
  if (!system::ensure_parent_dir(data / "tmp")) return fallback;
  auto made = system::create_temp_dir(data / "tmp" / "brindlemor-tav", "session");
  if (!made) return fallback;
  return *made;
}

}  // namespace bm::agent
