/*
 * Runs a private session bus with a keyring out of a temporary folder and takes both down again.
 * The constructor makes the folder, starts one of two scripts and keeps the bus's pid, input and
 * address. The destructor closes that input, waits for the group, kills daemons that left it, and
 * removes the folder last. Locking and unlocking run gdbus as a child process.
 */
#include "support/keyring_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/forked.h"
#include "support/session_bus.h"

namespace bm::testing {

namespace fs = std::filesystem;

namespace {

// Runs a program to its end (10 s at most) and gives its exit status.
int run(std::vector<std::string> argv) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // A group of its own lets the timeout below kill the program with its helpers.
  if (pid == 0) {
    ::setpgid(0, 0);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // The pointers lead into argv's own strings, which stay alive up to the exec; execvp needs the
    // null at the end.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A timeout or death by signal gives -1 and a failed exec 127, so a caller need only compare
  // with 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child inherits this process's environment, so the call goes to the session bus named there.
void collection_call(const char* method) {
  int status = run({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                    "/org/freedesktop/secrets", "--method", std::string("org.freedesktop.Secret.Service.") + method,
                    "['/org/freedesktop/secrets/collection/login']"});
  if (status != 0) throw std::runtime_error(std::string("the keyring's ") + method + " failed");
}

// Daemons the bus started for this session (the keyring detaches from our process group), found
// by the private runtime folder in their environment, so none outlives the test.
void end_session_daemons(const std::string& runtime) {
  const std::string mark = "XDG_RUNTIME_DIR=" + runtime;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names in /proc are processes, which also keeps stol below from throwing on
    // other entries.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // An environment that can't be read gives empty text, and the process is passed over.
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\0', at);
      if (end == std::string::npos) end = text.size();
      // Entries end in a null byte and are compared whole, so a runtime folder ending in "run2"
      // does not match one ending in "run".
      if (text.compare(at, end - at, mark) == 0) {
        ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
        break;
      }
      at = end + 1;
    }
  }
}

}  // namespace

KeyringSession::KeyringSession(bool can_store) {
  // An array and not a literal pointer, because mkdtemp writes the chosen name over the X's.
  char pattern[] = "/tmp/bm-keyring-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  m_folder = pattern;
  SessionBus bus = start_session_bus(m_folder, source_path(can_store ? "tests/support/keyring_session.sh" : "tests/support/keyring_nostore_session.sh"), "keyring");
  m_pid = bus.pid;
  m_stdin = bus.stdin_fd;
  m_address = bus.address;
}

KeyringSession::~KeyringSession() {
  if (m_stdin >= 0) ::close(m_stdin);
  // Closing its input ends the session by itself; a session that lingers is killed.
  end_child_group(m_pid, std::chrono::seconds(5), false);
  // Comes before the removal, so no daemon is left writing into the folder; the path must equal
  // the XDG_RUNTIME_DIR the daemons were given.
  end_session_daemons((m_folder / "run").string());
  std::error_code ignored;
  fs::remove_all(m_folder, ignored);
}

void KeyringSession::lock_default() { collection_call("Lock"); }

void KeyringSession::unlock_default() { collection_call("Unlock"); }

KeyringSession& shared_keyring() {
  // Started on first use and shared by the whole process; it ends at normal exit, while a forked
  // child that leaves by _exit does not touch it.
  static KeyringSession session;
  return session;
}

}  // namespace bm::testing
