// A process that passes for a session's terminal host (its command line names the
// session's socket after "host"), so a session counts as live and its agent as in its
// turn; it ends with its whole process group.
#pragma once
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace bm::testing {

class HostStandIn {
 public:
  explicit HostStandIn(const std::filesystem::path& session_folder) {
    const std::string socket = (session_folder / "sock").string();
    m_pid = ::fork();
    if (m_pid == 0) {
      ::setpgid(0, 0);
      ::execl("/bin/sh", "sh", "-c", "sleep 60; :", "host", socket.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (m_pid < 0) return;
    ::setpgid(m_pid, m_pid);
    std::ofstream(session_folder / "host.pid") << m_pid;
    // Until the child has exec'd, its arguments are still ours and name no socket.
    for (int i = 0; i < 500; ++i) {
      std::ifstream cmdline(fmt::format("/proc/{}/cmdline", m_pid));
      std::string text((std::istreambuf_iterator<char>(cmdline)), {});
      if (text.find(socket) != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the stand-in host never started";
  }
  ~HostStandIn() { end(); }
  HostStandIn(const HostStandIn&) = delete;
  HostStandIn& operator=(const HostStandIn&) = delete;

  bool running() const { return m_pid > 0; }
  void end() {
    if (m_pid <= 0) return;
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
};

}  // namespace bm::testing
