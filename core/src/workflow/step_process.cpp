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

extern char** environ;

namespace bm::workflow {
namespace {

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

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
  std::vector<std::string> environment = child_environment(env);
  // Found before the child changes folder, in absolute folders of its PATH only.
  std::string search_path;
  for (const auto& entry : environment)
    if (entry.starts_with("PATH=")) search_path = entry.substr(5);
  auto program = reliability::find_program(command.front(), search_path);
  if (!program) {
    result.error = errno_text(ENOENT);
    return result;
  }
  std::vector<char*> argv, envp;
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    result.error = errno_text(errno);
    return result;
  }
  // Reports a failed exec to the parent; closes by itself on a successful one.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    result.error = errno_text(errno);
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  std::string cwd = folder.string();
  pid_t pid = ::fork();
  if (pid < 0) {
    result.error = errno_text(errno);
    for (int fd : {out[0], out[1], report[0], report[1]}) ::close(fd);
    return result;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::dup2(null, 2);
    int error = 0;
    if (::chdir(cwd.c_str()) != 0)
      error = errno;
    else {
      ::execve(program->c_str(), argv.data(), envp.data());
      error = errno;
    }
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(out[1]);
  ::close(report[1]);
  int child_error = 0;
  ssize_t got = ::read(report[0], &child_error, sizeof child_error);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    ::waitpid(pid, nullptr, 0);
    ::close(out[0]);
    result.error = errno_text(child_error);
    return result;
  }

  int status = 0;
  bool ended = false;
  bool pipe_open = true;
  std::chrono::steady_clock::time_point killed_at{}, ended_at{};
  bool stopping = false;  // SIGTERM sent, SIGKILL not yet
  char buf[8192];
  while (!ended || pipe_open || (stopping && group_alive(pid))) {
    if (pipe_open) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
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
  ::close(out[0]);
  if (result.timed_out && group_alive(pid)) ::kill(-pid, SIGKILL);
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace bm::workflow
