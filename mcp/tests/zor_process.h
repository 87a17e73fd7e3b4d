#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/unique_fd.h"

namespace bm::mcp::testing {

// The built companion program ($BM_TEST_BIN_DIR/brindlemor-zor).
std::string zor_program();

// One started brindlemor-zor with pipes on its standard input, output and error,
// in a process group of its own that the destructor kills if it still runs.
class ZorProcess {
 public:
  struct Options {
    std::vector<std::string> args;
    // Set (a value) or removed (none) on top of this process's environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // Descriptor numbers in the child that get a pipe's write end the test holds
    // the read end of (see probe_fd).
    std::vector<int> probes;
    // Fill the error pipe before the start, so the child blocks on its first
    // write to standard error and stays alive to be looked at.
    bool block_on_stderr = false;
    // The child's working folder; none: this process's.
    std::optional<std::string> cwd = std::nullopt;
  };

  explicit ZorProcess(Options options);
  ~ZorProcess();
  ZorProcess(const ZorProcess&) = delete;
  ZorProcess& operator=(const ZorProcess&) = delete;

  pid_t pid() const { return m_pid; }

  // Writes to the child's standard input (false when the pipe is closed).
  bool write(std::string_view bytes);
  void close_input();
  // Closes the test's end of the child's standard output: its writes then fail.
  void close_output() { m_out.reset(); }
  // The next line of standard output without its line end; none at the end of
  // output or when nothing arrives within 10 s.
  std::optional<std::string> read_line();
  // The same, waiting up to `patience` for each piece of output.
  std::optional<std::string> read_line(std::chrono::milliseconds patience);
  // Everything left on standard output and standard error, after the child ended.
  std::string rest_of_output();
  std::string rest_of_errors();
  // Waits for the child's end (at most 20 s, then it is killed); its exit status,
  // or -1 when it did not exit normally.
  int wait();

  // Whether the child holds descriptor `fd` open, as /proc shows it; for a probe's number,
  // whether it is still the probe's own pipe (a file the child opens later may take the number).
  bool holds_fd(int fd) const;
  // Waits until the child sits in a write system call (blocked on its full error
  // pipe); false when it did not within 10 s.
  bool wait_blocked_in_write() const;

 private:
  pid_t m_pid = -1;
  bool m_reaped = false;
  int m_status = -1;
  system::UniqueFd m_in, m_out, m_err;
  std::vector<system::UniqueFd> m_probes;
  std::vector<int> m_probe_targets;
  std::string m_out_buffer;
  std::string m_err_drained;
};

struct ZorRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the program to its end with the given input on standard input.
ZorRun run_zor(std::vector<std::string> args, std::string_view input = {},
               std::vector<std::pair<std::string, std::optional<std::string>>> env = {});

}  // namespace bm::mcp::testing
