#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bm::workflow {

// One process a step starts, a shell command or a headless agent tool.
struct StepCommand {
  std::vector<std::string> args;  // the program (a name looked up on PATH, or a path) first
  std::filesystem::path folder;
  // Applied in order over this process's environment; an empty value removes the variable.
  std::vector<std::pair<std::string, std::string>> env;
  // A file the command writes its own output to (a detached shell step); the output is
  // read from there and the process's own streams go to the null device.
  std::optional<std::filesystem::path> output_file;
  std::chrono::nanoseconds grace = std::chrono::seconds(3);  // from SIGTERM to SIGKILL
  // Polled every 50 ms until it first says true; must not block.
  std::function<bool()> stop_requested;
  std::function<void(bool killed, pid_t group)> signal_notice;
  std::function<void(pid_t pid)> started;
};

struct StepOutput {
  std::string output;  // standard output and error as written, at most 131,072 bytes
  std::optional<std::string> wait_error;  // "wait: ..." when waiting for the process failed
  // The exit status; 128 + the signal for a death by signal; -1 for anything else;
  // none when waiting failed.
  std::optional<std::int32_t> exit_code;
  std::optional<int> signal;  // the signal that ended the process
  bool truncated = false;
  bool stopped = false;  // the stop callback fired during the run
};

// Runs the command in a process group of its own, standard input from the null device,
// its output captured within the bound, until it ends; a stop sends SIGTERM to the group
// and SIGKILL after the grace. Leftover members of the group are ended after the exit.
// The error is the system's when the pipe, the process or its reader could not start.
[[nodiscard]] std::expected<StepOutput, std::string> spawn_step_process(const StepCommand& command);

// A stop callback that fires once the deadline has passed.
std::function<bool()> stop_at(std::chrono::steady_clock::time_point deadline);

// SHELL when it is an absolute path, else /bin/sh.
std::string user_shell();

}  // namespace bm::workflow
