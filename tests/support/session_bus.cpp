#include "support/session_bus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace bm::testing {

namespace fs = std::filesystem;

SessionBus start_session_bus(const fs::path& folder, const fs::path& script, const std::string& what) {
  fs::path address_file = folder / "address";
  std::string runtime = (folder / "run").string();
  ::mkdir(runtime.c_str(), 0700);
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  SessionBus bus;
  bus.pid = ::fork();
  if (bus.pid < 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("fork failed");
  }
  if (bus.pid == 0) {
    ::setpgid(0, 0);
    ::dup2(in[0], 0);
    // The bus and the daemons it starts write to a log of their own: left on the test's output,
    // a daemon that outlives the test would hold the runner's pipe open.
    int log = ::open((folder / "session.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::execlp("dbus-run-session", "dbus-run-session", "--", "sh", script.c_str(), address_file.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  bus.stdin_fd = in[1];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(address_file)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the " + what + " did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream file(address_file);
  std::getline(file, bus.address);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  return bus;
}

}  // namespace bm::testing
