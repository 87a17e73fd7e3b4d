// One finished mission taken through the merge line: claimed, prepared, graded (again
// when its base moved onto its files), checked against recorded counterexamples and
// merged, or deferred, sent back or left.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hub/mission_record.h"
#include "merge/merge_line_state.h"
#include "merge/send_back.h"
#include "mission/adversary/adversary_runner.h"
#include "mission/hub_context.h"

namespace bm::merge {

// Called with the mission record once it is ready to merge; the merge never waits on it.
using ReadyCallback = std::function<void(const hub::Mission&)>;

// The ladder's seams filled with this system's check run, base-change carrying,
// submodule scan and partial abort.
LadderServices default_ladder_services();

GradingOutcome run_merge_pipeline(const mission::Hub& hub, std::int64_t mission, const ReadyCallback& ready,
                                  const std::optional<mission::AdversaryRunner>& adversary,
                                  const LadderServices& services = default_ladder_services());

// The graded record with whether all its checks passed, or the outcome that ends the grading.
using CheckedMission = std::variant<GradedMission, GradingOutcome>;
CheckedMission check_mission(const mission::Hub& hub, std::int64_t mission, bool restore_submodules,
                             double& check_seconds, const LadderServices& services);

// The files the base changed from old to new that the mission also changed on top of old.
std::vector<std::string> overlapping_base_changes(const std::filesystem::path& worktree, const std::string& old_head,
                                                  const std::string& new_head);

// True when only the repository's merge-check scripts failed and HEAD already holds the base.
bool only_merge_check_failed_on_base(const std::vector<hub::Criterion>& criteria,
                                     const std::filesystem::path& worktree, const std::string& base_ref);

// The first line of `git rev-parse {rev}`; empty when rev is empty.
std::string rev_parse_first_line(const std::filesystem::path& folder, const std::string& rev);

// Whole seconds below a minute, then "{m}m{ss}s", then "{h}h{mm}m".
std::string format_duration(double seconds);

}  // namespace bm::merge
