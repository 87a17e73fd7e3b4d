#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bm::workflow {

// One step process: its own process group, standard output to a pipe (standard error
// to nothing), stopped at the deadline with SIGTERM to the group and, after the grace,
// SIGKILL.
struct StepProcessResult {
  std::string output;
  std::optional<int> exit_code;  // none when ended by a signal or stopped
  bool timed_out = false;
  std::optional<std::string> error;  // the process could not be started or watched
};

StepProcessResult spawn_step_process(const std::vector<std::string>& command, const std::filesystem::path& folder,
                                     const std::vector<std::pair<std::string, std::string>>& env,
                                     std::chrono::steady_clock::time_point deadline,
                                     std::chrono::milliseconds grace);

// SHELL when it is an absolute path, else /bin/sh.
std::string user_shell();

}  // namespace bm::workflow
