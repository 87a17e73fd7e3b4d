/*
 * Runs one short-lived program to its end and gathers what became of it in a DesktopRun. The steps
 * keep a fixed order: start the child, feed and close its input, drain its output, then reap it. A
 * start error returns at once, while a failed write or a passed deadline leads to a SIGKILL for
 * the child's process group. The caller gets the raw wait status, which wait_status_text turns
 * into words.
 */
#include "desktop_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "reliability/process.h"
#include "system/unique_fd.h"

namespace bm::app {

// On Linux the raw status carries the exit code in its second byte: 1024 is 4 << 8 and reads as
// exit status 4, while a plain 9 reads as signal 9.
std::string wait_status_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

DesktopRun run_desktop_program(const std::vector<std::string>& program, const std::string* input, bool read_output,
                               std::chrono::nanoseconds limit) {
  DesktopRun run;
  reliability::ChildCommand command;
  command.program = program.front();
  command.args.assign(program.begin() + 1, program.end());
  command.stdin_mode = input ? reliability::ChildCommand::Stdin::pipe : reliability::ChildCommand::Stdin::null;
  command.stdout_mode = read_output ? reliability::ChildCommand::Output::pipe : reliability::ChildCommand::Output::null;
  command.stderr_mode = reliability::ChildCommand::Output::null;
  auto started = reliability::start_child(command);
  if (!started) {
    run.start_error = started.error();
    return run;
  }
  run.started = true;
  const pid_t pid = started->pid;
  system::UniqueFd in_write = std::move(started->in);
  system::UniqueFd out_read = std::move(started->out);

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
    // Closing our end gives the child its end of input; a tool that reads to the end would
    // otherwise wait on.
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
      // The cap keeps the wait within poll's int: with 90 s left it polls for at most 60,000 ms,
      // then comes round for the rest.
      int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
      if (ready <= 0) continue;
      ssize_t n = ::read(out_read.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      run.output.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  // The negative pid addresses the whole group, so helpers that stayed in it end too.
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
