/*
 * Takes one mission from the merge line through preparation, checks and the merge, and reports how
 * that ended as a GradingOutcome. run_merge_pipeline drives it: it claims the mission, takes in
 * the base, calls check_mission, and then loops over the merge while the base keeps moving or
 * clashing. The base head recorded by the last preparation decides whether check results still
 * hold. Steps that can take long are followed by a test for a cut or a fresh read of the mission
 * file, since the mission can change meanwhile. Failures and refusals go to the send-back or
 * deferral handling, whose outcome ends the grading.
 */
#include "merge/merge_pipeline.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/output.h"
#include "git/runner.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "merge/failed_checks.h"
#include "merge/grade_mission.h"
#include "merge/grading_deferral.h"
#include "merge/grading_lock.h"
#include "merge/grading_preparation.h"
#include "merge/refused_merge.h"
#include "mission/abort/partial_abort.h"
#include "mission/adversary/adversary_pass.h"
#include "mission/adversary/counterexample_resolve.h"
#include "mission/checks/base_change.h"
#include "mission/checks/base_verdicts.h"
#include "mission/checks/check_outcomes.h"
#include "mission/checks/check_queries.h"
#include "mission/checks/mission_check_run.h"
#include "mission/checks/signed_markers.h"
#include "mission/merging/left_work_commit.h"
#include "mission/merging/merge_mission.h"
#include "mission/worktrees/submodule_scan.h"
#include "reliability/grading_owner.h"
#include "system/log.h"

namespace bm::merge {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

void log_mission(const std::string& text) { system::log_line("mission", text); }

std::string tf(bool value) { return value ? "true" : "false"; }

// A failed diff gives an empty list, the same as a range without changes.
std::vector<std::string> name_lines(const fs::path& worktree, const std::string& range) {
  auto out = git::run_git({"diff", "--name-only", range}, worktree);
  if (!out.ok) return {};
  return git::nonempty_trimmed_lines(out.stdout_text);
}

std::string joined(const std::vector<std::string>& items) { return git::join_texts(items, ", "); }

// Removes both deferral keys; saves only when one was there.
std::optional<std::string> clear_deferral_marks(const mission::Hub& hub, std::int64_t id) {
  // A missing mission has no marks to clear and counts as success; a returned text is the error of
  // a failed save.
  auto record = hub::read_mission_file(hub.hub_folder, id);
  if (!record) return std::nullopt;
  bool had = record->extra.contains("deferrals") || record->extra.contains("deferKind");
  if (!had) return std::nullopt;
  record->extra.remove("deferrals");
  record->extra.remove("deferKind");
  if (auto saved = hub::save_mission(hub.hub_folder, std::move(*record)); !saved) return saved.error();
  return std::nullopt;
}

// The words are moved into the builder, so it stays valid after the caller's string is gone. Label
// and mission are ignored.
WordsBuilder fixed_words(std::string words) {
  return [words = std::move(words)](std::string_view, const hub::Mission&) { return words; };
}

// Claims of one grading, undone on every way out.
struct Claim {
  std::int64_t id;
  GradingRegistration registration;
  Claim(std::int64_t mission, GradingRegistration slot) : id(mission), registration(std::move(slot)) {
    add_mission_under_grading(mission);
  }
  // The destructor body runs before the members are destroyed, so the mission leaves the list of
  // missions under grading first and its in-flight entry goes after that. Copying is deleted
  // because a second copy would undo the claim twice.
  ~Claim() { remove_mission_under_grading(id); }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
};

}  // namespace

std::string format_duration(double seconds) {
  // Written as a negation so that NaN becomes 0 too, not only negative values.
  if (!(seconds > 0)) seconds = 0;
  // Rounding comes before the unit is chosen, so 59.6 becomes 60 and prints "1m00s" instead of
  // "60s". From an hour on the seconds are dropped: 3725 prints "1h02m".
  auto whole = static_cast<std::int64_t>(std::llround(seconds));
  if (whole < 60) return fmt::format("{}s", whole);
  if (whole < 3600) return fmt::format("{}m{:02}s", whole / 60, whole % 60);
  return fmt::format("{}h{:02}m", whole / 3600, (whole % 3600) / 60);
}

// Fills the ladder's hooks with the real implementations; callers can pass other LadderServices to
// replace any of them.
LadderServices default_ladder_services() {
  LadderServices services;
  services.grade_checks = grade_mission;
  services.carry_across_base = [](const fs::path& worktree, const hub::Mission& mission, const std::string& base,
                                  const std::string& old_head, const std::string& old_base,
                                  const std::string& new_head, const std::string& new_base) {
    std::size_t passes = mission::carry_check_passes(worktree, base, old_head, old_base, new_head, new_base,
                                                     mission.criteria, mission.id);
    // The base side is what changed from the old base to the new one; the mission side is what the
    // new head changes on top of the new base. The verdicts are carried after the passes, and both
    // counts are returned in that order.
    auto base_side = mission::changed_files_between(worktree, old_base, new_base);
    auto mission_side = mission::changed_files_between(worktree, new_base, new_head);
    std::size_t verdicts = mission::carry_base_verdicts(worktree, old_base, new_base, base_side, mission_side,
                                                        mission.criteria, mission.id);
    return std::pair{passes, verdicts};
  };
  services.submodules_needing_agent = [](const fs::path& worktree) {
    return mission::submodules_needing_agent(0, worktree);
  };
  services.abort_partly = [](const mission::Hub& hub, std::int64_t id, std::string_view reason,
                             std::string_view by) -> std::expected<hub::Mission, std::string> {
    auto record = hub::read_mission_file(hub.hub_folder, id);
    if (!record) return std::unexpected(fmt::format("There is no mission {}.", id));
    mission::PartialAbortFacts facts;
    facts.reason = std::string(reason);
    facts.short_reason = std::string(reason);
    facts.by = std::string(by);
    facts.now = hub::mission_time_now();
    // A criterion can land in several lists. Given a passed plain check, a passed merge check and
    // an unset merge check, merge_check_ids and passing_ids hold two each, passed_count is 2 and
    // failing_merge_checks holds one. An unset result counts as not passed.
    for (const auto& criterion : record->criteria) {
      bool merge_check = criterion.check && mission::is_merge_check_command(*criterion.check);
      if (merge_check) facts.merge_check_ids.push_back(criterion.id);
      if (criterion.passed == true) {
        facts.passing_ids.push_back(criterion.id);
        ++facts.passed_count;
      } else if (merge_check) {
        facts.failing_merge_checks.push_back(criterion.id);
      }
    }
    // A separate copy records the mission as it stood when these facts were gathered.
    facts.checked = hub::clone_mission(*record);
    auto outcome = mission::abort_partially(hub, facts);
    if (!outcome) return std::unexpected(outcome.error());
    return std::move(outcome->mission);
  };
  return services;
}

std::string rev_parse_first_line(const fs::path& folder, const std::string& rev) {
  // No rev gives an empty text without running git.
  if (rev.empty()) return {};
  return git::first_line(git::run_git({"rev-parse", rev}, folder));
}

// Both diffs start from old_head, so a file counts when the base changed it since then and the
// mission's HEAD differs in it. If the base touched a.cpp and b.cpp and the mission b.cpp and
// c.cpp, the result is b.cpp. The order follows the base side.
std::vector<std::string> overlapping_base_changes(const fs::path& worktree, const std::string& old_head,
                                                  const std::string& new_head) {
  auto base_side = name_lines(worktree, fmt::format("{}..{}", old_head, new_head));
  auto mission_side = name_lines(worktree, fmt::format("{}..HEAD", old_head));
  std::vector<std::string> both;
  for (const auto& file : base_side)
    if (std::find(mission_side.begin(), mission_side.end(), file) != mission_side.end()) both.push_back(file);
  return both;
}

// True when another grading could bring nothing new from the base: each unpassed check is one of
// the two repository merge checks, and HEAD already contains base_ref.
bool only_merge_check_failed_on_base(const std::vector<hub::Criterion>& criteria, const fs::path& worktree,
                                     const std::string& base_ref) {
  bool any_failed = false;
  for (const auto& criterion : criteria) {
    // Criteria without a check are skipped, while a check with no result yet counts as failed.
    if (criterion.passed == true || !criterion.check) continue;
    any_failed = true;
    if (*criterion.check != "sh .brindlemor/merge-check.sh" && *criterion.check != "sh .brindlemor/merged-check.sh")
      return false;
  }
  if (!any_failed) return false;
  // Git exits with success when base_ref is an ancestor of HEAD or the same commit.
  return git::run_git({"merge-base", "--is-ancestor", base_ref, "HEAD"}, worktree).ok;
}

// Gives either a graded mission, whose checks may have passed or failed, or the outcome that ends
// the grading. The time is added to check_seconds, so the total covers every round of checks in
// this grading.
CheckedMission check_mission(const mission::Hub& hub, std::int64_t id, bool restore, double& check_seconds,
                             const LadderServices& services) {
  set_grading_stage(hub, id, kStageChecks);
  auto began = SteadyClock::now();
  auto graded = services.grade_checks(hub, id);
  check_seconds += std::chrono::duration<double>(SteadyClock::now() - began).count();
  // Runs whether or not the grading succeeded, because failed checks can leave submodules changed
  // too.
  if (restore) {
    if (auto record = hub::read_mission_file(hub.hub_folder, id); record && record->directory)
      mission::restore_submodules(id, *record->directory);
  }
  // The cut is tested before the result is looked at, since a grading whose processes were killed
  // says nothing about the mission's work.
  if (reliability::grading_cut_as_hung()) return GradingOutcome{Hung{}};
  if (graded) {
    if (ready_for_grading(graded->mission)) return std::move(*graded);
    log_mission(fmt::format("{} left its merge line while it was graded", id));
    return GradingOutcome{Left{}};
  }
  const auto& text = graded.error();
  // The kinds of failure are told apart by their text alone, so these strings must match the
  // wording of the grading code exactly.
  if (text == "The criteria changed while they were checked.") {
    if (auto failed = clear_deferral_marks(hub, id)) return GradingOutcome{GradingFailed{*failed}};
    log_mission(fmt::format("{} criteria changed while they were checked: deferred to next round", id));
    return GradingOutcome{Deferred{}};
  }
  constexpr std::string_view kGitBusy = "Git busy while committing mission work: ";
  if (text.starts_with(kGitBusy))
    return defer_grading(hub, id, "git", std::string_view(text).substr(kGitBusy.size()), services);
  // If the mission is gone or no longer ready for grading, this falls through to GradingFailed.
  if (text.starts_with("Could not commit mission work")) {
    auto record = hub::read_mission_file(hub.hub_folder, id);
    if (record && ready_for_grading(*record)) return handle_failed_grading(hub, *record, text, services);
  }
  return GradingOutcome{GradingFailed{text}};
}

// Returns early from many places; the lock and the claim are locals, so each return releases them,
// the claim first and the file lock last.
GradingOutcome run_merge_pipeline(const mission::Hub& hub, std::int64_t id, const ReadyCallback& ready,
                                  const std::optional<mission::AdversaryRunner>& adversary,
                                  const LadderServices& services) {
  auto started = SteadyClock::now();
  auto since_start = [&] { return std::chrono::duration<double>(SteadyClock::now() - started).count(); };
  auto lock = take_grading_lock(hub.hub_folder, static_cast<std::uint64_t>(id));
  if (!lock) return Deferred{};
  // The file lock keeps other processes out; the slot keeps a second grading of this
  // process out even when it opened the lock file through another path.
  auto slot = claim_grading_slot(hub, static_cast<std::uint64_t>(id));
  if (!slot) return Deferred{};
  Claim claim(id, std::move(*slot));

  auto record = hub::read_mission_file(hub.hub_folder, id);
  if (!record) return Left{};
  if (!ready_for_grading(*record)) {
    log_mission(fmt::format("{} left the line before its grading began (status {}, finished {}, blocked {}, stuck {})",
                            id, record->status, tf(record->finished == true), tf(record->blocked.has_value()),
                            tf(record->stuck == true)));
    return Left{};
  }
  if (record->blocked && blocked_retry_due(*record, hub::mission_time_now())) {
    // The refusal is copied before it is cleared, because the retry needs its text. The cleared
    // record is saved first, so the retry works on an unblocked mission, and blockedTries stays on
    // it.
    auto refusal = *record->blocked;
    record->blocked.reset();
    record->extra.remove("blockedAt");
    auto saved = hub::save_mission(hub.hub_folder, hub::clone_mission(*record));
    if (!saved) return GradingFailed{saved.error()};
    fs::path worktree = record->directory ? fs::path(*record->directory) : fs::path();
    // No outcome means the retry leaves the mission to an ordinary grading, which needs the record
    // as the retry left it.
    if (auto outcome = retry_refused_merge(hub, *saved, worktree, refusal, services)) return *outcome;
    record = hub::read_mission_file(hub.hub_folder, id);
    if (!record) return Left{};
  }

  double now = hub::mission_time_now();
  // The mission entered the merge line when it finished.
  double finished_at = record->lined.value_or(-1);
  auto since_finish = [&] {
    double at = hub::mission_time_now() - finished_at;
    return finished_at >= 0 && at >= 0 ? at : since_start();
  };
  // Fixed here, before the checks, so it holds the waiting time only. A mission lined at 1000 and
  // reached at 1090 logs "queued 1m30s", however long its checks take.
  double queued = finished_at >= 0 && now - finished_at >= 0 ? now - finished_at : since_start();

  const bool has_branch = record->branch.has_value() && record->directory.has_value();
  const std::string base = record->base_branch.value_or("");
  const fs::path worktree = record->directory ? fs::path(*record->directory) : fs::path();
  std::string base_head;
  bool restore = false;
  // Each call replaces base_head, so later comparisons are against the base this worktree last
  // took in.
  auto prepare = [&]() -> std::optional<GradingOutcome> {
    auto prepared = prepare_grading(hub, id, worktree, base, services);
    if (auto* outcome = std::get_if<GradingOutcome>(&prepared)) return *outcome;
    base_head = std::get<PreparedBase>(prepared).base_head;
    return std::nullopt;
  };
  if (has_branch) {
    if (auto outcome = prepare()) return *outcome;
    // Scanned before any checks run: submodules are restored afterwards only if the scan found
    // nothing here. Later gradings in this call reuse the answer.
    restore = mission::submodule_status_scan(worktree).empty();
  }

  double check_seconds = 0;
  auto checked = check_mission(hub, id, restore, check_seconds, services);
  if (auto* outcome = std::get_if<GradingOutcome>(&checked)) return *outcome;
  auto graded = std::get<GradedMission>(std::move(checked));
  bool passed = graded.passed;

  // Prepares and checks once more; an outcome ends the grading.
  auto grade_again = [&]() -> std::variant<GradedMission, GradingOutcome> {
    if (auto outcome = prepare()) return *outcome;
    return check_mission(hub, id, restore, check_seconds, services);
  };

  // A failure may come from a base that has moved since the preparation, so the mission gets one
  // more grading on the latest base before the failure counts. That is skipped when only the
  // repository merge check failed and HEAD already holds the base.
  if (!passed) {
    bool settled = false;
    if (has_branch && !base_head.empty()) {
      auto now_head = rev_parse_first_line(worktree, base);
      if (now_head != base_head) {
        if (only_merge_check_failed_on_base(graded.mission.criteria, worktree, base)) {
          log_mission(
              fmt::format("{} failed its checks while '{}' moved, but HEAD already includes '{}' and only the "
                          "repository merge-check failed: skipping redundant re-grade",
                          id, base, base));
        } else {
          log_mission(fmt::format(
              "{} failed its checks while '{}' moved: graded once more on the latest before it goes back", id, base));
          auto again = grade_again();
          if (auto* outcome = std::get_if<GradingOutcome>(&again)) return *outcome;
          graded = std::get<GradedMission>(std::move(again));
          settled = graded.passed;
        }
      }
    }
    if (settled) {
      // When handle_failed_checks gives no outcome, the mission goes on to the merge although
      // passed stays false.
      passed = true;
    } else if (auto outcome = handle_failed_checks(hub, id, graded.mission, services)) {
      return *outcome;
    }
  }

  auto mark_graded = [&]() -> std::optional<GradingOutcome> {
    auto fresh = hub::read_mission_file(hub.hub_folder, id);
    if (!fresh) return GradingOutcome{Left{}};
    bool change = false;
    if (fresh->graded != true) {
      fresh->graded = true;
      change = true;
    }
    // The infraTries count is dropped only after checks that truly passed, not when a failure was
    // waved through.
    if (passed && fresh->extra.contains("infraTries")) {
      fresh->extra.remove("infraTries");
      change = true;
    }
    if (change)
      if (auto saved = hub::save_mission(hub.hub_folder, std::move(*fresh)); !saved)
        return GradingOutcome{GradingFailed{saved.error()}};
    return std::nullopt;
  };
  if (auto outcome = mark_graded()) return *outcome;

  set_grading_stage(hub, id, kStageReady);
  if (auto fresh = hub::read_mission_file(hub.hub_folder, id); fresh && ready) ready(*fresh);
  // The callback may have run for long or changed the mission, so the cut, the record and its
  // place in the line are all checked again.
  if (reliability::grading_cut_as_hung()) return Hung{};
  record = hub::read_mission_file(hub.hub_folder, id);
  if (!record || !ready_for_grading(*record)) return Left{};
  const auto label = mission_display_key(hub.hub_folder, id);
  auto merged_line = [&] {
    log_mission(fmt::format("{} merged {} after finishing (queued {}, checks {})", id, format_duration(since_finish()),
                            format_duration(queued), format_duration(check_seconds)));
  };

  // Without a branch and a folder there is nothing to merge, so marking the record is the whole
  // merge.
  if (!has_branch) {
    record->status = "merged";
    record->finished = true;
    if (!hub::save_mission(hub.hub_folder, std::move(*record))) return Left{};
    log_mission(fmt::format("{} completed without a git branch", id));
    merged_line();
    return Merged{};
  }

  // Lists the files in which HEAD differs from the base it was graded on, or from the base branch
  // when no base head was recorded.
  auto files = name_lines(worktree, fmt::format("{}..HEAD", base_head.empty() ? base : base_head));
  auto handed = mission::hand_counterexamples_before_merge(hub.hub_folder, id, files);
  if (!handed.empty()) {
    system::log_line(
        "adversary",
        fmt::format("{} sent back before its merge to fix recorded counterexamples against its files", id));
    std::string words = "Before this mission merges, fix the recorded counterexamples against its files:";
    for (const auto& path : handed) words += "\n- " + path.string();
    return send_back_to_agent(hub, id, label, "recorded counterexamples", fixed_words(words), services);
  }

  // Prepares and checks again inside the merge loop; failed checks go to their handling,
  // whose "go on" carries on to the merge.
  auto regrade = [&]() -> std::optional<GradingOutcome> {
    auto again = grade_again();
    if (auto* outcome = std::get_if<GradingOutcome>(&again)) return *outcome;
    auto regraded = std::get<GradedMission>(std::move(again));
    if (!regraded.passed) return handle_failed_checks(hub, id, regraded.mission, services);
    return std::nullopt;
  };
  // The two counters have separate limits of 2. Each pass that continues raises one of them, so
  // the loop makes at most five passes.
  int regrades = 0;
  int clash_retries = 0;
  while (true) {
    set_grading_stage(hub, id, kStageGateMerge);
    auto gate = project_merge_gate(hub.project_folder);
    // The gate is held from the comparison of the base head through the merge, so another merge
    // taking the same gate cannot move the base in between. The mutex is owned by gate, which is
    // declared first and so outlives the lock.
    std::unique_lock held(*gate);
    if (!base_head.empty()) {
      auto now_head = rev_parse_first_line(worktree, base);
      if (now_head != base_head) {
        auto overlap = overlapping_base_changes(worktree, base_head, now_head);
        // A base that moved only in other files leaves the check results standing. After two
        // regrades the merge is tried even when files overlap, so a busy base cannot hold the
        // mission in this loop forever.
        if (overlap.empty() || regrades >= 2) {
          log_mission(fmt::format(
              "{} base '{}' moved while it was graded, onto none of its files: merged without grading again", id,
              base));
        } else {
          log_mission(
              fmt::format("{} base '{}' moved while it was graded onto its files ({}): its checks run again on "
                          "the latest",
                          id, base, joined(overlap)));
          // Released before the checks run again, so that other missions of the project can merge
          // meanwhile; the next pass takes it anew.
          held.unlock();
          if (auto outcome = regrade()) return *outcome;
          ++regrades;
          continue;
        }
      }
    }
    set_grading_stage(hub, id, kStageMerging);
    // Read before the merge, since the adversarial pass below needs the head the mission had until
    // then.
    auto head_before = rev_parse_first_line(worktree, "HEAD");
    auto result = mission::merge_one_mission(hub, id, [] {});
    held.unlock();
    // The first two clashes take in the latest base and try again; a third falls through to the
    // send-back below.
    if (auto* clash = std::get_if<mission::Clashes>(&result); clash && clash_retries < 2) {
      ++clash_retries;
      log_mission(fmt::format("{} clashed with '{}' at its merge in {}: takes in the latest and tries again ({}/{})",
                              id, base, joined(clash->files), clash_retries, 2));
      if (auto fresh = hub::read_mission_file(hub.hub_folder, id)) {
        // The clash mark is removed before the new grading, so the mission does not carry a
        // conflict that is being retried.
        fresh->conflict.reset();
        if (auto saved = hub::save_mission(hub.hub_folder, std::move(*fresh)); !saved)
          return GradingFailed{saved.error()};
      }
      if (auto outcome = regrade()) return *outcome;
      continue;
    }
    // A merge that landed is reported even if the grading was cut; the other results handled below
    // give way to the cut.
    if (!std::holds_alternative<mission::Merged>(result) && reliability::grading_cut_as_hung()) return Hung{};
    if (auto* merged = std::get_if<mission::Merged>(&result)) {
      merged_line();
      if (auto fresh = hub::read_mission_file(hub.hub_folder, id)) {
        mission::resolve_counterexamples(hub.hub_folder, *fresh);
        if (adversary) mission::start_adversarial_pass(hub, *fresh, head_before, base_head, merged->commit, *adversary);
      }
      return Merged{};
    }
    if (auto* clash = std::get_if<mission::Clashes>(&result)) {
      return send_back_base_clash(hub, id, base, clash->files, services);
    }
    if (std::holds_alternative<mission::ChecksRunning>(result)) {
      if (auto failed = clear_deferral_marks(hub, id)) return GradingFailed{*failed};
      return Deferred{};
    }
    if (auto* refused = std::get_if<mission::MergedCheckFailed>(&result)) {
      return send_back_to_agent(hub, id, label, "merged-tree check failed",
                                fixed_words(merged_check_failure_words(label, base, id, refused->output)), services);
    }
    // What remains is a refusal, whose reason is read from the mission file because no branch
    // above took it from the result.
    auto fresh = hub::read_mission_file(hub.hub_folder, id);
    std::string blocked = fresh && fresh->blocked ? *fresh->blocked : std::string();
    constexpr std::string_view kHook = "A commit hook in the base folder refused the work left there:\n";
    // The hook test comes first and looks only at the start of the text, because the hook output
    // after it can contain anything, including the words searched for next.
    if (blocked.starts_with(kHook)) {
      log_mission(fmt::format(
          "{} merge refused by a commit hook in the base folder: sent back to its agent with the hook's output", id));
      return send_back_to_agent(
          hub, id, label, "commit hook in the base folder",
          [blocked](std::string_view l, const hub::Mission& m) { return base_hook_refusal_words(l, m, blocked); },
          services);
    }
    if (blocked.find("' is protected:") != std::string::npos) {
      log_mission(fmt::format("{} merge refused by a protected target, not retried: sent back to its agent at once: {}",
                              id, blocked));
      return send_back_to_agent(hub, id, label, "protected target", fixed_words(blocked), services);
    }
    // Read again so that a mission that left the line is not deferred.
    fresh = hub::read_mission_file(hub.hub_folder, id);
    if (!fresh || !ready_for_grading(*fresh)) return Left{};
    // Defaults for a merge that left no deferKind mark. Each field is replaced on its own: a mark
    // with only a kind of "git" keeps the default reason.
    std::string kind = "lock";
    std::string why = "the merge lock was busy";
    if (const auto* mark = fresh->extra.find("deferKind"); mark && mark->is_object()) {
      if (auto k = mark->find("kind"); k != mark->end() && k->is_string()) kind = k->get<std::string>();
      if (auto w = mark->find("why"); w != mark->end() && w->is_string()) why = w->get<std::string>();
    }
    return defer_grading(hub, id, kind, why, services);
  }
}

}  // namespace bm::merge
