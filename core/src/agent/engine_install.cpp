/*
 * Decides whether an engine's program can be found on this computer and, when it can't, builds a
 * marked text that other code can recognise. missing_agent_program runs the checks in order of
 * cost: whether the engine has a command at all, then the given search path, then a login shell,
 * which costs a new process. The mark written by agent_missing_text is matched and cut off again
 * by its two companions, so the three must agree on its form. agent_install_command stands apart
 * and only maps engine ids to a plan.
 */
#include "agent/engine_install.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "agent/engine.h"
#include "system/language.h"

namespace bm::agent {

namespace {
constexpr std::string_view kMissingPrefix = "[agent-missing:";
}

std::optional<InstallPlan> agent_install_command(std::string_view engine) {
  // The pipe needs a shell, hence sh -c; npm below gets plain arguments.
  if (engine == "claude")
    return InstallCommand{{"/bin/sh", "-c", "curl -fsSL https://claude.ai/install.sh | bash"}};
  if (engine == "codex") return InstallCommand{{"npm", "install", "-g", "@openai/codex"}};
  if (engine == "grok") return InstallPage{"https://x.ai/cli"};
  if (engine == "antigravity") return InstallPage{"https://antigravity.google/download"};
  return std::nullopt;
}

std::string agent_missing_text(std::string_view engine) {
  std::string name = engine_display_name(engine);
  return fmt::format("{}{}] {}", kMissingPrefix, engine,
                     system::ui_is_korean() ? fmt::format("{}이(가) 이 컴퓨터에 설치되어 있지 않습니다.", name)
                                            : fmt::format("{} is not installed on this computer.", name));
}

bool is_agent_missing_text(std::string_view text) {
  // The prefix is 7 characters long and is removed once, so a wrapped text is recognised like a
  // bare one.
  if (text.starts_with("Error: ")) text.remove_prefix(7);
  return text.starts_with(kMissingPrefix);
}

// Blocks until the shell, including the profile it reads because of -l, has ended. False also
// covers a shell that could not be started.
bool found_by_login_shell(std::string_view program) {
  // Only the engines' own plain program names are asked for, never a path or shell text.
  if (program.empty() || program.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") != std::string_view::npos)
    return false;
  const char* shell = std::getenv("SHELL");
  std::string sh = shell && shell[0] == '/' ? shell : "/bin/sh";
  // Joined without quoting, which is only possible because the check above lets no blank, quote or
  // shell sign through.
  std::string script = "command -v " + std::string(program) + " >/dev/null 2>&1";
  // These pointers lead into sh and script, so both strings must stay alive and unchanged until
  // posix_spawn returns.
  std::vector<char*> argv{sh.data(), const_cast<char*>("-lc"), script.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int started = posix_spawn(&pid, sh.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return false;
  int status = 0;
  // A signal can interrupt the wait; without the retry, status would be read before the shell had
  // ended.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Tries the folders from left to right and skips empty ones: "/a::/b" looks in /a and /b, not in
// the current folder.
bool program_on_search_path(std::string_view search_path, std::string_view program) {
  std::string_view rest = search_path;
  while (true) {
    auto colon = rest.find(':');
    auto folder = rest.substr(0, colon);
    if (!folder.empty()) {
      std::string candidate = std::string(folder) + "/" + std::string(program);
      struct stat st {};
      // stat follows symbolic links, so a link to a program counts. One execute bit is enough,
      // whoever it belongs to.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

std::string agent_missing_sentence(std::string_view text) {
  if (text.starts_with("Error: ")) text.remove_prefix(7);
  if (!text.starts_with(kMissingPrefix)) return std::string(text);
  // "Error: [agent-missing:codex] Text" gives "Text". A text without the mark comes back whole,
  // except that a leading "Error: " is already gone.
  auto close = text.find(']');
  if (close == std::string_view::npos) return std::string(text);
  text.remove_prefix(close + 1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return std::string(text);
}

std::optional<std::string> missing_agent_program(std::string_view search_path, std::string_view engine) {
  // TAV is started through its own launcher, which finds it.
  if (engine == "tav" || !engine_command(engine)) return std::nullopt;
  if (engine_on_path(search_path, engine)) return std::nullopt;
  // The dereference relies on the engine_command check at the top.
  if (found_by_login_shell(*engine_command(engine))) return std::nullopt;
  return agent_missing_text(engine);
}

}  // namespace bm::agent
