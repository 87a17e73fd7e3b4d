#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hub/mission_record.h"
#include "mission/checks/base_checks.h"
#include "mission/checks/check_outcomes.h"
#include "mission/checks/grade_trust.h"
#include "mission/checks/mission_check_run.h"

namespace bm::mcp {

// What an agent's own run of its mission's checks needs around the merge gate's runner:
// the pregrade lock that serializes runs of one worktree, the base-commit search for
// free passes and the verdict record that mission_finish reads.

inline constexpr std::size_t kFailTailLines = 15;

// The last 15 lines of a check's output, joined with "\n"; a final line feed starts no line.
std::string check_output_tail(std::string_view output);

// `bm-pregrade.lock` in the worktree's own git folder, else `.bm-pregrade.lock` in it.
std::filesystem::path pregrade_lock_path(const std::filesystem::path& worktree);
// The verdict record `bm-pregrade-last.json` beside the lock; only kept in a git folder.
std::filesystem::path pregrade_record_path(const std::filesystem::path& worktree);

struct PregradeWait {
  double waited = 0;
  std::optional<std::string> stop;
};
// Waits, holding nothing, until no run holds the pregrade lock, the limit is spent or
// the stop probe names a reason.
PregradeWait wait_for_pregrade_run(const std::filesystem::path& worktree, double limit_seconds, std::int64_t mission,
                                   const mission::StopProbe& stop);

struct AgentChecksBusy {};
struct AgentChecksCancelled {};
using AgentCheckRun = std::variant<std::vector<mission::CheckOutcome>, AgentChecksBusy, AgentChecksCancelled>;
// Takes the pregrade lock without waiting, merges a base branch that moved ahead when it
// goes in cleanly, runs the checks through the gate's runner and writes the verdict record.
// A poll interval (the prerun's) also watches the worktree while the checks run.
AgentCheckRun run_agent_checks(const std::vector<hub::Criterion>& criteria, const std::filesystem::path& worktree,
                               const std::optional<std::string>& base, std::chrono::nanoseconds time_limit,
                               std::int64_t mission, std::optional<std::chrono::nanoseconds> poll,
                               const mission::StopProbe& stop);

// Why a mission's checks need not run any more: gone, merged, done or finished.
std::optional<std::string> mission_stop_reason(const std::filesystem::path& hub, std::int64_t mission);

using mission::BaseJudgement;
using mission::adopt_gate_free_passes;
using mission::weak_grading_note;

struct PregradeVerdict {
  std::string key;
  std::string tail;
  std::int64_t id = 0;
  double seconds = 0;
  bool passed = false;
  bool operator==(const PregradeVerdict&) const = default;
};
// One entry per result with a pass key and no infrastructure note, in result order.
std::vector<PregradeVerdict> pregrade_verdict_entries(const std::vector<mission::CheckOutcome>& results);

// Replaces the verdict record with the run's verdicts (through a temporary file named
// with the process id); nothing outside a git folder; failures are logged.
void record_pregrade_verdicts(const std::filesystem::path& worktree, const std::vector<mission::CheckOutcome>& results,
                              std::int64_t mission);
// The record's verdicts; none when it is missing or unreadable (malformed, a key missing
// or given twice). Each object may also be written as the array of its values.
std::optional<std::vector<PregradeVerdict>> read_pregrade_verdicts(const std::filesystem::path& worktree);

}  // namespace bm::mcp
