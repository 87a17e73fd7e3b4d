// A private D-Bus session bus for tests: dbus-run-session running a shell script of the
// test's, which starts its daemons on the bus and writes the bus address to a file.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace bm::testing {

struct SessionBus {
  pid_t pid = -1;    // the dbus-run-session leader, in a process group of its own
  int stdin_fd = -1;  // the script's input; closing it ends the session
  std::string address;
};

// Runs `sh script <folder>/address` under dbus-run-session, with XDG_RUNTIME_DIR at
// <folder>/run and the session's output in <folder>/session.log, then waits for the
// address and points this process's DBUS_SESSION_BUS_ADDRESS at it. Throws
// "the <what> did not start" when no address comes within 20 s.
SessionBus start_session_bus(const std::filesystem::path& folder, const std::filesystem::path& script,
                             const std::string& what);

}  // namespace bm::testing
