// Small desktop programs (clipboard tools, file choosers) run in a group of their own,
// with text on their input and their output read, ended as a group when their limit passes.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace bm::app {

struct DesktopRun {
  bool started = false;
  std::string start_error;  // the system's text when it could not start
  bool write_failed = false;
  std::string write_error;
  bool timed_out = false;
  int status = 0;  // the raw wait status
  std::string output;
};

// With `input`, the text is written and the input closed; otherwise the input is the null
// device. Output is read only when asked for; else it goes to the null device, so that a
// program that stays behind (xclip serving the selection) holds no pipe of ours.
// A wait status as the system describes it: "exit status: 4", "signal: 9".
std::string wait_status_text(int status);

DesktopRun run_desktop_program(const std::vector<std::string>& argv, const std::string* input, bool read_output,
                               std::chrono::nanoseconds limit);

}  // namespace bm::app
