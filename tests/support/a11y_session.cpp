/*
 * Brings up a private X display and an accessibility bus and runs programs on them, each in a
 * process group of its own. DISPLAY is set before the bus starts so that its processes inherit it,
 * and the programs started later inherit both.
 */
#include "support/a11y_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/files.h"
#include "support/forked.h"
#include "support/session_bus.h"

namespace bm::testing {

namespace fs = std::filesystem;

AccessibilitySession::AccessibilitySession() : m_display(std::make_unique<XvfbDisplay>()) {
  if (m_display->display().empty()) throw std::runtime_error("Xvfb did not start");
  ::setenv("DISPLAY", m_display->display().c_str(), 1);
  std::string pattern = (fs::temp_directory_path() / "bm-a11y-XXXXXX").string();
  // mkdtemp writes the folder's real name into the pattern.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_folder = pattern;
  SessionBus bus = start_session_bus(m_folder, source_path("tests/support/a11y_session.sh"), "accessibility bus");
  m_pid = bus.pid;
  m_stdin = bus.stdin_fd;
  ::setenv("XDG_RUNTIME_DIR", (m_folder / "run").c_str(), 1);
}

pid_t AccessibilitySession::start_program(const std::vector<std::string>& argv) {
  // The pid comes back even if the program cannot be executed; the child then exits with 127.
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
  // Forgotten first, so the destructor does not signal a pid that may be in use again.
  std::erase(m_programs, pid);
  end_child_group(pid, std::chrono::seconds(3));
}

AccessibilitySession::~AccessibilitySession() {
  // Programs go before the bus they use; the display, a member, outlives this body.
  for (pid_t pid : m_programs) end_child_group(pid, std::chrono::seconds(3));
  if (m_stdin >= 0) ::close(m_stdin);
  end_child_group(m_pid, std::chrono::seconds(5), false);
  std::error_code ignored;
  fs::remove_all(m_folder, ignored);
}

}  // namespace bm::testing
