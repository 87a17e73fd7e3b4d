// The terminal host: runs one session's program in a pseudo-terminal as a detached
// daemon and serves it on the session's Unix socket, so viewers can come and go
// while the program keeps running.
//
// Beside the socket, in the session folder, the host keeps for the desktop program:
//   host.pid  the daemon's process id, while it runs
//   size      "<cols> <rows>" of the terminal, from the start and every resize
//   output    wall-clock seconds of recent output, at most every 5 s
//   exit      the program's exit code, once it has ended
#pragma once
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "system/unique_fd.h"

namespace bm::agent {

struct HostArgs {
  std::string socket;
  std::string cwd;
  uint16_t cols = 0;
  uint16_t rows = 0;
  std::vector<std::string> command;  // the program and its arguments, never empty
};

// Listens on the socket, forks the daemon and returns once it serves: 0, or 1 with
// the reason on `err`. The daemon itself never returns from here.
int start_host(const HostArgs& args, std::ostream& err);

// The daemon's body: starts the program and serves the socket until the host ends.
// 0, or 1 when the pseudo-terminal could not be made.
int run_host(system::UniqueFd listener, const HostArgs& args, const std::string& session_id);

// The folder that holds the socket, and its final name as the session id.
std::string host_session_folder(const std::string& socket);
std::string host_session_id(const std::string& socket);

// The "size" file: columns and rows with one blank between.
void write_size_file(const std::string& folder, unsigned cols, unsigned rows);

// How long the host of an ended program waits for a viewer to take the exit code
// (300 s); a daemon started afterwards in this process uses the new value.
void set_exit_code_patience_for_testing(std::chrono::milliseconds patience);

}  // namespace bm::agent
