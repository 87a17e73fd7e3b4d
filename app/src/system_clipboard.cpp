#include "system_clipboard.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system/text.h"
#include "system/unique_fd.h"

extern char** environ;

namespace bm::app {

namespace {

using Program = std::vector<std::string>;
constexpr auto kLimit = std::chrono::seconds(10);

bool wayland_first() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display && *display;
}

std::vector<Program> in_order(std::vector<Program> x11_first) {
  if (wayland_first()) std::rotate(x11_first.begin(), x11_first.begin() + 2, x11_first.end());
  return x11_first;
}

struct Ran {
  bool ok = false;
  std::string output;
  std::string failure;
};

std::string exit_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("wait status {}", status);
}

// Runs one program in a group of its own, with the text on its input (or none) and its
// output read when asked for; the group is ended when the limit passes.
Ran run(const Program& program, const std::string* input, bool read_output) {
  const std::string& name = program.front();
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
  if (input && ::pipe2(in_pipe, O_CLOEXEC) != 0) return {false, {}, fmt::format("{}: {}", name, std::strerror(errno))};
  system::UniqueFd in_read(in_pipe[0]), in_write(in_pipe[1]);
  if (read_output && ::pipe2(out_pipe, O_CLOEXEC) != 0)
    return {false, {}, fmt::format("{}: {}", name, std::strerror(errno))};
  system::UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // xclip stays behind to serve the selection: it must not hold a pipe of ours.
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
  int error = ::posix_spawnp(&pid, name.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error) return {false, {}, fmt::format("{}: {}", name, std::strerror(error))};
  in_read.reset();
  out_write.reset();

  Ran ran;
  auto deadline = std::chrono::steady_clock::now() + kLimit;
  bool write_failed = false;
  if (input) {
    ::signal(SIGPIPE, SIG_IGN);  // a program that closes its input must not end us
    std::string_view rest = *input;
    while (!rest.empty()) {
      ssize_t n = ::write(in_write.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ran.failure = fmt::format("{}: {}", name, std::strerror(errno));
        write_failed = true;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    in_write.reset();
  }
  bool timed_out = false;
  if (read_output && !write_failed) {
    std::array<char, 65'536> buffer;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      pollfd watch{out_read.get(), POLLIN, 0};
      int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      ssize_t n = ::read(out_read.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      ran.output.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  if (write_failed || timed_out) ::kill(-pid, SIGKILL);
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(5'000);
  }
  if (write_failed) return ran;
  if (status == 0 && !timed_out) {
    ran.ok = true;
    return ran;
  }
  ran.failure = fmt::format("{} exited with {}", name, exit_text(status));
  return ran;
}

}  // namespace

std::expected<std::string, std::string> read_clipboard() {
  std::string failure;
  for (const auto& program :
       in_order({{"xclip", "-o", "-selection", "clipboard"}, {"xsel", "--clipboard", "--output"}, {"wl-paste", "--no-newline"}})) {
    Ran ran = run(program, nullptr, true);
    if (ran.ok) return system::utf8_lossy(ran.output);
    failure = std::move(ran.failure);
  }
  return std::unexpected(failure);
}

std::expected<void, std::string> write_clipboard(std::string_view text) {
  std::string input(text);
  std::string failure;
  for (const auto& program : in_order({{"xclip", "-selection", "clipboard"}, {"xsel", "--clipboard", "--input"}, {"wl-copy"}})) {
    Ran ran = run(program, &input, false);
    if (ran.ok) return {};
    failure = std::move(ran.failure);
  }
  return std::unexpected(failure);
}

}  // namespace bm::app
