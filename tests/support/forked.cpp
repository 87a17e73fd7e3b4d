/*
 * Runs test work in forked children and gives the parent what it needs to judge them: a raw wait
 * status, the joined output of racing children, or the end of a process group. A child that gets
 * through its work leaves by signal or _exit, so exit handlers and static destructors copied from
 * the parent don't run in it.
 */
#include "support/forked.h"

#include <functional>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace bm::testing {

int killed_child_status(bool first_write_ends, const std::function<void()>& work) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The limit is set in the child alone and covers regular files, so pipe writes still go
    // through.
    if (first_write_ends) {
      rlimit none{0, 0};
      ::setrlimit(RLIMIT_FSIZE, &none);
    }
    work();
    ::raise(SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");
  return status;
}

RaceOutcome race_children(int count, const std::function<std::string()>& work) {
  int out[2], go[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  if (::pipe(go) != 0) throw std::runtime_error("pipe failed");
  std::vector<pid_t> children;
  for (int p = 0; p < count; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      ::close(go[1]);
      // No byte is ever sent: the read returns 0 once the last write end closes, so each child
      // must drop its inherited go[1] first.
      char start;
      (void)!::read(go[0], &start, 1);  // all children start together
      std::string piece = work();
      (void)!::write(out[1], piece.data(), piece.size());
      ::_exit(0);
    }
    if (pid > 0) children.push_back(pid);
  }
  ::close(out[1]);
  ::close(go[0]);
  ::close(go[1]);  // end of file releases every waiting child at once
  RaceOutcome outcome;
  // A failed fork leaves the list short, say 3 of 4, and counts as a child that did not exit well.
  outcome.all_exited = children.size() == static_cast<std::size_t>(count);
  char buffer[512];
  // Drain before reaping: a child blocked on a full pipe could never exit.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    outcome.bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) outcome.all_exited = false;
  }
  return outcome;
}

void end_child_group(pid_t leader, std::chrono::milliseconds grace, bool terminate) {
  // A zero would make the group kill hit the test's own process group.
  if (leader <= 0) return;
  if (terminate) ::kill(-leader, SIGTERM);
  auto until = std::chrono::steady_clock::now() + grace;
  int status = 0;
  // Zero means the leader still runs; its pid or an error ends the loop.
  while (::waitpid(leader, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(-leader, SIGKILL);
      ::waitpid(leader, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace bm::testing
