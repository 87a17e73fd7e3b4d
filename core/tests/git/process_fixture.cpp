/*
 * Starts real processes for the tests and kills their whole groups afterwards. Spawned forks once
 * and stays the parent; Orphan forks twice and lets the process in the middle exit, so that init
 * takes over the grandchild. In both, the child side runs become(), while a close-on-exec pipe
 * tells the waiting side when the program has replaced the fork. The destructors signal the
 * negated pid, which works because become() makes each process the leader of its own group before
 * exec.
 */
#include "process_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace bm::git::testing {
namespace {

// In a forked child: own group, the folder, the program; never returns.
[[noreturn]] void become(const std::filesystem::path& cwd, const std::vector<std::string>& argv, bool ignore_term) {
  ::setpgid(0, 0);
  // An ignored signal stays ignored across exec, whereas a handler would be reset, so the program
  // itself starts out ignoring SIGTERM.
  if (ignore_term) ::signal(SIGTERM, SIG_IGN);
  if (::chdir(cwd.c_str()) != 0) ::_exit(126);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// Blocks until the pipe's write end closed: at exec (close-on-exec) or exit.
void wait_closed(int fd) {
  char byte;
  // Nothing is ever written to this pipe, so the read blocks until end of file.
  while (::read(fd, &byte, 1) > 0) {
  }
  ::close(fd);
}

}  // namespace

Spawned::Spawned(const std::filesystem::path& cwd, const std::vector<std::string>& argv, Term term) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  m_pid = ::fork();
  if (m_pid == 0) {
    ::close(ready[0]);
    become(cwd, argv, term == Term::ignored);
  }
  ::close(ready[1]);
  // The parent's own write end has to be closed before this; while it is open the read cannot
  // reach end of file.
  wait_closed(ready[0]);
}

Spawned::~Spawned() {
  // Without this check, a pid still at -1 would be negated to 1, and 0 would signal the test's own
  // group.
  if (m_pid <= 0) return;
  ::kill(-m_pid, SIGKILL);
  // A child can be waited for just once, and end_signal may have done it already. The kill above
  // still reaches other members of the group.
  if (!m_status) {
    int status;
    ::waitpid(m_pid, &status, 0);
  }
}

// Polls every 10 ms and keeps the status, so a second call answers from m_status.
std::optional<int> Spawned::end_signal() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!m_status && std::chrono::steady_clock::now() < deadline) {
    int status;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_status = status;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (m_status && WIFSIGNALED(*m_status)) return WTERMSIG(*m_status);
  return std::nullopt;
}

Orphan::Orphan(const std::filesystem::path& cwd, const std::vector<std::string>& argv) {
  // Carries the grandchild's pid back, since fork tells it to the starter and not to the test.
  int ids[2];
  if (::pipe2(ids, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_t starter = ::fork();
  if (starter == 0) {
    ::close(ids[0]);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) ::_exit(1);
    pid_t child = ::fork();
    if (child == 0) {
      ::close(ids[1]);
      ::close(ready[0]);
      become(cwd, argv, false);
    }
    ::close(ready[1]);
    // The pid is sent after the program has started, so the constructor does not return before
    // that.
    wait_closed(ready[0]);
    [[maybe_unused]] auto n = ::write(ids[1], &child, sizeof child);
    ::_exit(0);
  }
  ::close(ids[1]);
  [[maybe_unused]] auto n = ::read(ids[0], &m_pid, sizeof m_pid);
  ::close(ids[0]);
  int status;
  ::waitpid(starter, &status, 0);
  // The kernel reparents the process once its starter is gone.
  for (int i = 0; i < 200; ++i) {
    // The text reads "pid (name) state parent ...". The name may itself hold blanks and brackets,
    // so the fields are counted from the last ")".
    std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close != std::string::npos) {
      std::istringstream fields(text.substr(close + 1));
      std::string state, parent;
      fields >> state >> parent;
      if (parent == "1") return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "process " << m_pid << " was not reparented to init";
}

Orphan::~Orphan() {
  // This process is not a child of the test, so it cannot be waited for here; init collects it.
  if (m_pid > 0) ::kill(-m_pid, SIGKILL);
}

// In "12 (sleep) S 1" the last ")" is at index 9 and the state letter at 11, hence close + 2. A
// process that is gone gives an empty text and so false.
bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

}  // namespace bm::git::testing
