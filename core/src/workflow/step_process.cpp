#include "workflow/step_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>

#include "reliability/process.h"
#include "system/unique_fd.h"

extern char** environ;

namespace bm::workflow {
namespace {

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    if (!vars.contains(name)) order.push_back(name);
    vars[name] = entry.substr(eq + 1);
  }
  auto put = [&](const std::string& name, const std::string& value) {
    if (!vars.contains(name)) order.push_back(name);
    vars[name] = value;
  };
  for (const auto& [name, value] : extra) put(name, value);
  put("AGY_CLI_DISABLE_AUTO_UPDATE", "true");
  put("PYTHONIOENCODING", "utf-8");
  std::vector<std::string> out;
  for (const auto& name : order) out.push_back(name + "=" + vars[name]);
  return out;
}

bool group_alive(pid_t pid) { return ::kill(-pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::string user_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell && shell[0] == '/') return shell;
  return "/bin/sh";
}

StepProcessResult spawn_step_process(const std::vector<std::string>& command, const std::filesystem::path& folder,
                                     const std::vector<std::pair<std::string, std::string>>& env,
                                     std::chrono::steady_clock::time_point deadline,
                                     std::chrono::milliseconds grace) {
  StepProcessResult result;
  if (command.empty()) {
    result.error = "no command";
    return result;
  }
  reliability::ChildCommand child;
  child.program = command.front();
  child.args.assign(command.begin() + 1, command.end());
  child.cwd = folder;
  child.base_env = child_environment(env);
  child.stderr_mode = reliability::ChildCommand::Output::null;
  auto started = reliability::start_child(child);
  if (!started) {
    result.error = started.error();
    return result;
  }
  const pid_t pid = started->pid;
  system::UniqueFd output = std::move(started->out);

  int status = 0;
  bool ended = false;
  bool pipe_open = true;
  std::chrono::steady_clock::time_point killed_at{}, ended_at{};
  bool stopping = false;  // SIGTERM sent, SIGKILL not yet
  char buf[8192];
  while (!ended || pipe_open || (stopping && group_alive(pid))) {
    if (pipe_open) {
      pollfd p{output.get(), POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        ssize_t n = ::read(output.get(), buf, sizeof buf);
        if (n > 0)
          result.output.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
          pipe_open = false;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        ended = true;
        ended_at = std::chrono::steady_clock::now();
      }
    }
    auto now = std::chrono::steady_clock::now();
    if (!ended && !result.timed_out && now >= deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGTERM);
      killed_at = now;
      stopping = true;
    }
    if (stopping && now >= killed_at + grace) {
      if (group_alive(pid)) ::kill(-pid, SIGKILL);
      stopping = false;
    }
    // A grandchild that keeps the pipe open must not hold the step after it ended.
    if (ended && pipe_open && now >= ended_at + std::chrono::seconds(2)) pipe_open = false;
  }
  output.reset();
  if (result.timed_out && group_alive(pid)) ::kill(-pid, SIGKILL);
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace bm::workflow
