#include "support/a11y_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/files.h"
#include "support/forked.h"

namespace bm::testing {

namespace fs = std::filesystem;

AccessibilitySession::AccessibilitySession() : m_display(std::make_unique<XvfbDisplay>()) {
  if (m_display->display().empty()) throw std::runtime_error("Xvfb did not start");
  ::setenv("DISPLAY", m_display->display().c_str(), 1);
  char pattern[] = "/tmp/bm-a11y-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  m_folder = pattern;
  fs::path address_file = m_folder / "address";
  fs::path script = source_path("tests/support/a11y_session.sh");
  std::string runtime = (m_folder / "run").string();
  ::mkdir(runtime.c_str(), 0700);
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    ::setpgid(0, 0);
    ::dup2(in[0], 0);
    int log = ::open((m_folder / "session.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::execlp("dbus-run-session", "dbus-run-session", "--", "sh", script.c_str(), address_file.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  m_stdin = in[1];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(address_file)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the accessibility bus did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream file(address_file);
  std::string address;
  std::getline(file, address);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

pid_t AccessibilitySession::start_program(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("GTK_A11Y", "atspi", 1);
    ::unsetenv("NO_AT_BRIDGE");
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  m_programs.push_back(pid);
  return pid;
}

void AccessibilitySession::end_program(pid_t pid) {
  std::erase(m_programs, pid);
  end_child_group(pid, std::chrono::seconds(3));
}

AccessibilitySession::~AccessibilitySession() {
  for (pid_t pid : m_programs) end_child_group(pid, std::chrono::seconds(3));
  if (m_stdin >= 0) ::close(m_stdin);
  end_child_group(m_pid, std::chrono::seconds(5), false);
  std::error_code ignored;
  fs::remove_all(m_folder, ignored);
}

}  // namespace bm::testing
