#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mission/after_merge/after_merge_run.h"

namespace bm::mission {

// The work done for one merged mission: the after-merge step with its check, the heavy
// work, and at start-up the report of steps cut off by a quit.

struct AfterMergeOutcome {
  std::string text;
  std::optional<int> exit_code;
  double seconds = 0;
  bool ran = false;
  bool passed = false;
  bool timed_out = false;
};

AfterMergeOutcome run_after_merge_step(const AfterMergeJob& job, const AfterMergeOptions& options);
void run_heavy_after_merge(const AfterMergeJob& job, const AfterMergeOptions& options);
std::vector<std::int64_t> recover_interrupted_after_merge(const std::filesystem::path& hub);

// The thread's activity label while it waits ("after-merge"); empty otherwise.
const std::string& current_activity_label();

// Where the heavy work's wait reads the machine's load and passes its time; tests put in
// their own. An empty function keeps the real one.
struct QuietWait {
  std::function<std::optional<double>()> load;
  std::function<int()> processors;
  std::function<void(std::chrono::seconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
};
void set_quiet_wait_for_testing(QuietWait wait);

}  // namespace bm::mission
