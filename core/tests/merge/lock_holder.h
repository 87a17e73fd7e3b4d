/*
 * Forks a child that takes the lock and reports through a pipe, so the constructor returns once
 * the lock is held or refused, and the destructor kills and reaps the child to free it.
 */
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace bm::merge::testing {

// Another process that holds an advisory lock on the file (creating it) until dropped.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& path, int kind = LOCK_EX) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(ready[0]);
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
      // LOCK_NB makes a taken lock answer 'n' at once instead of leaving the parent waiting.
      char ok = fd >= 0 && ::flock(fd, kind | LOCK_NB) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 'n';
    m_held = m_pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  // A copy would kill and reap the same pid twice.
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool held() const { return m_held; }
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  bool m_held = false;
};

}  // namespace bm::merge::testing
