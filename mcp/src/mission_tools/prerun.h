#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mission/checks/check_outcomes.h"
#include "subcommands/subcommand.h"

namespace bm::mcp {

// Running a quiet mission's checks ahead of mission_finish, in a child process of the
// companion, so that the verdicts are kept when the gate grades it.

// The merge gate's grading while it is active: slots busy and slots in all.
struct GradingLock {
  std::uint64_t active = 0;
  std::uint64_t slots = 1;
};
// The hub's `.merge-grading-active.lock` while its writer lives; a stale file is deleted.
std::optional<GradingLock> read_merge_grading_lock(const std::filesystem::path& hub);
// Why the merge line has no room for a prerun now, or nothing.
std::optional<std::string> merge_line_busy(const std::filesystem::path& hub, std::int64_t mission);
// Why a prerun of the mission should not start or go on, or nothing.
std::optional<std::string> prerun_stop_reason(const std::filesystem::path& hub, std::int64_t mission);

// Runs the mission's checks through the agent check run when the mission is running,
// unfinished, in this worktree and holds commits beyond its base; then looks for free
// passes on the base commit when every check passed. Nothing when it did not run.
std::optional<std::vector<mission::CheckOutcome>> run_prerun(const std::filesystem::path& hub, std::int64_t mission,
                                                             const std::filesystem::path& worktree);

// `prerun-run <hub_dir> <mission_id> <worktree_dir>`: 75 when the run is deferred, 2 for
// bad arguments, else 0 whatever the checks found.
int prerun_run_command(const Invocation& call);

// Starts `<program> prerun-run <hub> <mission> <worktree>` isolated (null streams, a
// process group of its own) and watches it; the stop flag ends it with every descendant
// seen so far. True only when the child deferred (status 75). The program is this
// executable unless one is given.
bool run_prerun_child(const std::atomic<bool>& stop, const std::string& hub, std::uint64_t mission,
                      const std::string& worktree, const std::optional<std::filesystem::path>& program = std::nullopt);

// The prerun step on a thread of its own: it waits (5 seconds unless told), then runs the
// child through the runner. Stopping or destroying it sets the stop flag and joins.
class PrerunStep {
 public:
  using Runner = std::function<bool(const std::atomic<bool>&, const std::string&, std::uint64_t, const std::string&)>;
  PrerunStep(std::string hub, std::uint64_t mission, std::string worktree, Runner runner,
             std::chrono::milliseconds wait = std::chrono::seconds(5));
  ~PrerunStep();
  PrerunStep(const PrerunStep&) = delete;
  PrerunStep& operator=(const PrerunStep&) = delete;

  void stop();
  // The runner's answer once the step ended by itself; nothing while it runs or when it
  // was stopped before the child started.
  std::optional<bool> result() const;
  bool finished() const { return m_finished.load(); }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_finished{false};
  std::atomic<int> m_result{-1};
  std::thread m_thread;
};

}  // namespace bm::mcp
