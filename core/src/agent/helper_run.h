// Following a started helper to its end: the tail of its error output, its output lines,
// and settling its record as done or failed with its report.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/helper_registry.h"
#include "reliability/process.h"

namespace bm::agent {

// The last 600 characters of the tool's error output, shared with the output thread.
struct HelperErrTail {
  std::mutex mutex;
  std::string text;
  std::atomic<bool> finished{false};
  bool started = false;
};

// What the output lines left: the latest of each kind.
struct HelperKept {
  std::string last_message;
  std::optional<std::string> report;
  std::optional<std::string> error;
};

void collect_helper_stderr(system::UniqueFd pipe, std::shared_ptr<HelperErrTail> tail);
// Reads the output, waits for the child, removes its folder and settles its record.
void run_helper_output(reliability::RunningChild child, HelperSpawn spawn, std::shared_ptr<HelperErrTail> tail);
// With the registry's lock held: whether the status left "running".
bool finish_helper(HelperRecord& record, const HelperKept& kept, std::optional<int> exit_code,
                   const std::string& error_tail);

}  // namespace bm::agent
