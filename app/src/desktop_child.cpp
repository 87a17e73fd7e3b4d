#include "desktop_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "system/unique_fd.h"

extern char** environ;

namespace bm::app {

std::string wait_status_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

DesktopRun run_desktop_program(const std::vector<std::string>& program, const std::string* input, bool read_output,
                               std::chrono::nanoseconds limit) {
  DesktopRun run;
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
  if ((input && ::pipe2(in_pipe, O_CLOEXEC) != 0) || (read_output && ::pipe2(out_pipe, O_CLOEXEC) != 0)) {
    run.start_error = std::strerror(errno);
    return run;
  }
  system::UniqueFd in_read(in_pipe[0]), in_write(in_pipe[1]), out_read(out_pipe[0]), out_write(out_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (read_output) posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv;
  for (const auto& arg : program) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int error = ::posix_spawnp(&pid, program.front().c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error) {
    run.start_error = std::strerror(error);
    return run;
  }
  run.started = true;
  in_read.reset();
  out_write.reset();

  auto deadline = std::chrono::steady_clock::now() + limit;
  if (input) {
    ::signal(SIGPIPE, SIG_IGN);  // a program that closes its input must not end us
    std::string_view rest = *input;
    while (!rest.empty()) {
      ssize_t n = ::write(in_write.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        run.write_failed = true;
        run.write_error = std::strerror(errno);
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    in_write.reset();
  }
  if (read_output && !run.write_failed) {
    std::array<char, 65'536> buffer;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        run.timed_out = true;
        break;
      }
      pollfd watch{out_read.get(), POLLIN, 0};
      int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
      if (ready <= 0) continue;
      ssize_t n = ::read(out_read.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      run.output.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  if (run.write_failed || run.timed_out) ::kill(-pid, SIGKILL);
  for (;;) {
    pid_t done = ::waitpid(pid, &run.status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      run.timed_out = true;
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &run.status, 0);
      break;
    }
    ::usleep(5'000);
  }
  return run;
}

}  // namespace bm::app
