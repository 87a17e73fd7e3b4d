// Every criterion of a mission checked in its worktree: passes on the same code reused,
// a bounded number of checks at once with the build-sharing ones one at a time, the
// longest first, quiet checks last, and the whole run cancelled when the worktree
// changes under it.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hub/mission_record.h"
#include "mission/checks/criterion_check.h"
#include "mission/checks/quiet_checks.h"

namespace bm::mission {

struct MissionCheckRun {
  std::vector<CheckOutcome> outcomes;  // one per criterion with a check, in criterion order
  bool cancelled = false;
};

// A reason text when the caller wants the run to stop.
using StopProbe = std::function<std::optional<std::string>()>;

MissionCheckRun run_mission_checks(const std::vector<hub::Criterion>& criteria, const std::filesystem::path& worktree,
                                   const std::optional<std::string>& base, std::chrono::nanoseconds check_time_limit,
                                   std::int64_t mission, const ProgressSink& progress, const CheckLoadProbes& probes,
                                   std::optional<std::chrono::nanoseconds> worktree_watch_interval,
                                   const StopProbe& stop_probe);

// The desktop program's merge gate: the machine's own probes, no watch, no stop probe.
MissionCheckRun run_merge_gate(const std::vector<hub::Criterion>& criteria, const std::filesystem::path& worktree,
                               const std::optional<std::string>& base, std::chrono::nanoseconds check_time_limit,
                               std::int64_t mission, const ProgressSink& progress);

// The merge gate's probes: 1-minute load per usable processor, memory pressure level,
// 120 s longest quiet wait, probing every 10 s.
CheckLoadProbes machine_load_probes();

}  // namespace bm::mission
