/*
 * Runs one mission's grading step under an owner that can be cut, then settles the stored mission
 * from the result. An uncut step goes to after_step, which records a failure as a blocked backoff
 * or clears an earlier hang count. A cut step goes to after_cut, which cleans up git, undoes marks
 * the dying step wrote, and then retries the mission or sends it back. The mission file is the
 * shared state, so it is read afresh before it is changed.
 */
#include "merge/merge_line_step.h"

#include <filesystem>
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/submodule_safe.h"
#include "hub/mission_files.h"
#include "hub/mission_line.h"
#include "hub/mission_save.h"
#include "hub/stuck_alerts.h"
#include "merge/failed_checks.h"
#include "merge/hang_watchdog.h"
#include "merge/merge_pipeline.h"
#include "reliability/grading_owner.h"
#include "system/log.h"

namespace bm::merge {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHungAlert = "hung-grading";

void log_mission(const std::string& text) { system::log_line("mission", text); }

// Stamps `blockedAt`, counts `blockedTries` up and keeps the refusal as `lastRefusal`.
std::optional<std::string> record_blocked_backoff(const fs::path& hub, std::int64_t id, std::string_view refusal) {
  auto stored = hub::read_mission_file(hub, id);
  // A mission that cannot be read has nothing to mark and counts as success; only a failed save
  // gives an error text.
  if (!stored) return std::nullopt;
  stored->extra.set("lastRefusal", std::string(refusal));
  hub::mark_mission_blocked(*stored);
  if (auto saved = hub::save_mission(hub, std::move(*stored)); !saved) return saved.error();
  return std::nullopt;
}

bool in_line(const std::optional<hub::Mission>& record) {
  return record && hub::mission_in_merge_line(*record);
}

// The order matters: git state first, then a merge that landed, then the dying step's marks, and
// the line test last, because those marks could make the mission look as if it had left the line.
GradingOutcome after_cut(const mission::Hub& hub, std::int64_t id, const std::string& label, GradingOutcome outcome,
                         const LadderServices& services) {
  // Without a cut record the git cleanup is skipped, the stage stays empty and the cut counts as
  // the first hang.
  auto cut = take_cut_record(hub.hub_folder, id);
  const std::string stage = cut ? cut->stage : std::string();
  if (cut) {
    // Killed processes can leave a merge, cherry-pick, revert or rebase half done.
    std::vector<fs::path> folders;
    if (auto stored = hub::read_mission_file(hub.hub_folder, id); stored && stored->directory)
      folders.emplace_back(*stored->directory);
    folders.push_back(hub.project_folder);
    for (const auto& folder : folders) {
      auto line = fmt::format("mission {}: abort stale git state after cut at '{}'", label, stage);
      log_mission(line);
      git::abort_stale_git_operation(folder, line);
    }
  }
  // A landed merge cannot be graded again, so it wins over the cut and no hang is counted.
  if (std::holds_alternative<Merged>(outcome)) {
    log_mission(fmt::format("merge line: {} landed although its grading was cut at '{}': kept merged", label, stage));
    hub::close_stuck_alerts(hub.hub_folder, id, kHungAlert);
    return Merged{};
  }

  // A finished mission that is blocked here got its refusal from the interrupted step, so the
  // refusal goes together with its backoff marks; otherwise the retry would start out blocked.
  if (auto stored = hub::read_mission_file(hub.hub_folder, id);
      stored && stored->status == "running" && stored->finished == true && stored->blocked) {
    log_mission(
        fmt::format("merge line: {} refusal written while its grading was cut dropped: {}", label, *stored->blocked));
    stored->blocked.reset();
    for (auto key : {"blockedAt", "blockedTries", "lastRefusal"}) stored->extra.remove(key);
    if (auto saved = hub::save_mission(hub.hub_folder, std::move(*stored)); !saved)
      return GradingFailed{saved.error()};
  }
  // A failed merged-tree check had taken the mission out of its finished state. Setting it
  // finished and ungraded again lets the next round grade it from the start.
  if (auto stored = hub::read_mission_file(hub.hub_folder, id); stored && stored->status == "running" &&
                                                                stored->finished != true && stored->blocked &&
                                                                stored->extra.contains("mergedCheckFailed")) {
    log_mission(fmt::format(
        "merge line: {} merged-tree check failure written while its grading was cut dropped: finished again", label));
    stored->finished = true;
    stored->graded.reset();
    stored->blocked.reset();
    stored->extra.remove("mergedCheckFailed");
    if (auto saved = hub::save_mission(hub.hub_folder, std::move(*stored)); !saved)
      return GradingFailed{saved.error()};
  }

  auto stored = hub::read_mission_file(hub.hub_folder, id);
  if (!in_line(stored)) {
    log_mission(fmt::format("merge line: {} cut at '{}' ended and left its merge line meanwhile", label, stage));
    return Left{};
  }
  // With kHungRetries at 2, hangs 1 and 2 are stored and give Deferred; hang 3 is stored too, but
  // goes on to the send-back below.
  std::int64_t hangs = cut ? cut->hangs : 1;
  stored->extra.set("hungTries", hangs);
  if (auto saved = hub::save_mission(hub.hub_folder, std::move(*stored)); !saved)
    return GradingFailed{saved.error()};
  if (hangs <= kHungRetries) {
    log_mission(fmt::format("merge line: {} cut at '{}' ended; graded again from the start next round (retry {}/{})",
                            label, stage, hangs, kHungRetries));
    return Deferred{};
  }

  auto lasted = cut ? static_cast<std::int64_t>(cut->lasted.count()) : 0;
  if (lasted < 0) lasted = 0;
  log_mission(fmt::format("merge line: {} hung {} times, last at '{}' for {}: sent back to its agent", label, hangs,
                          stage, format_duration(static_cast<double>(lasted))));
  hub::close_stuck_alerts(hub.hub_folder, id, kHungAlert);
  std::string_view reason = stage == kStageChecks ? "checks failed" : "merge refused";
  // Rounds up to whole minutes: 61 seconds give (61 + 59) / 60 = 2, and 0 stays 0.
  std::int64_t minutes = (lasted + 59) / 60;
  auto sent = send_back_to_agent(
      hub, id, label, reason,
      [stage, hangs, minutes](std::string_view l, const hub::Mission& m) {
        return hung_grading_words(l, m, stage, hangs, minutes);
      },
      services);
  // The send-back takes time of its own, so a cut or a vanished mission is tested before its
  // outcome is passed on.
  if (reliability::grading_cut_as_hung()) return Hung{};
  if (!hub::read_mission_file(hub.hub_folder, id)) return Left{};
  return sent;
}

// A failure of a mission still in line returns early and so keeps its hang count. Other uncut
// outcomes, Deferred included, clear the count and close the alert if the mission had hung before.
void after_step(const mission::Hub& hub, std::int64_t id, const std::string& label, const GradingOutcome& outcome,
                bool had_hung) {
  if (const auto* failed = std::get_if<GradingFailed>(&outcome)) {
    if (in_line(hub::read_mission_file(hub.hub_folder, id))) {
      log_mission(fmt::format("merge line: {} grading failed unexpectedly ({}); recording blocked backoff", label,
                              failed->text));
      if (auto error = record_blocked_backoff(hub.hub_folder, id, failed->text))
        log_mission(fmt::format("{} blocked backoff not saved: {}", id, *error));
      return;
    }
  }
  if (!had_hung) return;
  // The removal tells whether the key was there, so the file is saved only when something changed.
  if (auto stored = hub::read_mission_file(hub.hub_folder, id); stored && stored->extra.remove("hungTries"))
    if (auto saved = hub::save_mission(hub.hub_folder, std::move(*stored)); !saved)
      log_mission(fmt::format("{} hang count not cleared: {}", id, saved.error()));
  if (hub::close_stuck_alerts(hub.hub_folder, id, kHungAlert) > 0)
    log_mission(fmt::format("merge line: {} graded through after its grading hung: recovered by itself", label));
}

}  // namespace

GradingOutcome run_merge_line_step(const mission::Hub& hub, std::int64_t id, const MergeLineStep& step,
                                   const LadderServices& services) {
  auto owner = std::make_shared<reliability::GradingOwner>();
  bool had_hung = false;
  if (auto stored = hub::read_mission_file(hub.hub_folder, id)) had_hung = stored->extra.contains("hungTries");
  // A default outcome holds the first alternative, Merged, so it must not be read before the step
  // has replaced it.
  GradingOutcome outcome;
  bool cut = false;
  {
    // The step's own grading slot registers the mission with this owner for the watchdog.
    reliability::GradingOwner::Scope scope(owner);
    outcome = step();
    // Read after the step returned: a cut can arrive while the step is finishing, so even a Merged
    // outcome may come with it.
    cut = owner->cut();
  }
  auto label = mission_display_key(hub.hub_folder, id);
  if (cut) return after_cut(hub, id, label, std::move(outcome), services);
  after_step(hub, id, label, outcome, had_hung);
  return outcome;
}

}  // namespace bm::merge
