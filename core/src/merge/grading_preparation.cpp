/*
 * Gets a mission's worktree ready for grading while holding the project's gate and merge lock. The
 * work runs in a fixed order: clear leftover git state, commit what the agent left, then merge the
 * base branch and deal with clashes. Each step can end the preparation early with a grading
 * outcome: busy git or a busy lock defers, clashing files send the mission back, and other
 * failures go to the failure handler. The readiness checks are also used when a round picks its
 * missions.
 */
#include "merge/grading_preparation.h"

#include <fmt/format.h>

#include <system_error>

#include "git/conflict_helpers.h"
#include "git/git_failure.h"
#include "git/runner.h"
#include "git/submodule_safe.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "merge/grading_deferral.h"
#include "merge/refused_merge.h"
#include "merge/worktree_settle.h"
#include "mission/merging/left_work_commit.h"
#include "mission/merging/merge_lock.h"
#include "reliability/grading_owner.h"
#include "system/log.h"

namespace bm::merge {
namespace {

namespace fs = std::filesystem;

void log_mission(const std::string& text) { system::log_line("mission", text); }

bool extra_true(const hub::Mission& m, std::string_view key) {
  const auto* v = m.extra.find(key);
  return v && v->is_boolean() && v->get<bool>();
}

std::string head_of(const fs::path& worktree, const std::string& rev) {
  auto out = git::run_git({"rev-parse", rev}, worktree);
  return out.ok ? git::first_line(out) : std::string();
}

// MERGE_HEAD exists only while a merge is unfinished, so resolving it answers the question without
// reading the worktree's status.
bool merge_in_progress(const fs::path& worktree) {
  return git::run_git({"rev-parse", "-q", "--verify", "MERGE_HEAD"}, worktree).ok;
}

}  // namespace

std::string commit_failure_text(std::string_view error) {
  return fmt::format("Could not commit mission work: {}", error);
}

bool blocked_retry_due(const hub::Mission& m, double now) {
  // A block caused by a clash with the base is left out here, so a pause running out does not make
  // such a mission due.
  if (m.status != "running" || m.finished != true || !m.blocked || m.stuck == true || extra_true(m, "aborted") ||
      !m.branch || m.extra.contains("leftWork") || base_conflict_message(*m.blocked))
    return false;
  std::error_code error;
  if (!m.directory || !fs::is_directory(*m.directory, error)) return false;
  const auto* at = m.extra.find("blockedAt");
  if (!at || !at->is_number()) return true;
  const auto* tries = m.extra.find("blockedTries");
  // A missing or non-integer count is read as the first try, which gives the shortest pause.
  std::int64_t n = tries && tries->is_number_integer() ? tries->get<std::int64_t>() : 1;
  return now - at->get<double>() >= static_cast<double>(blocked_retry_pause(n));
}

bool ready_for_grading(const hub::Mission& m) {
  if (m.status != "running" || m.finished != true || extra_true(m, "aborted") || m.stuck == true) return false;
  std::error_code error;
  if (!m.directory || !fs::is_directory(*m.directory, error)) return false;
  return !m.blocked || blocked_retry_due(m, hub::mission_time_now());
}

void record_auto_settled(const mission::Hub& hub, std::int64_t id, const std::string& base,
                         const std::vector<std::string>& files) {
  auto stored = hub::read_mission_file(hub.hub_folder, id);
  if (!stored) return;
  if (files.empty()) {
    // With no mark to remove, the mission file is left unwritten.
    if (!stored->extra.remove("autoSettled")) return;
  } else {
    Json mark = Json::object();
    mark["base"] = base;
    mark["files"] = files;
    stored->extra.set("autoSettled", std::move(mark));
  }
  if (auto saved = hub::save_mission(hub.hub_folder, std::move(*stored)); !saved)
    log_mission(fmt::format("{} could not keep its settled clash files: {}", id, saved.error()));
}

PreparedGrading prepare_grading(const mission::Hub& hub, std::int64_t id, const fs::path& worktree,
                                const std::string& base, const LadderServices& services) {
  set_grading_stage(hub, id, kStageGatePrepare);
  auto gate = project_merge_gate(hub.project_folder);
  std::lock_guard gate_held(*gate);
  // The wait for the gate can be long, and this grading may have been cut as hung meanwhile.
  // Checking before the worktree is touched keeps a grading that was given up from changing it.
  if (reliability::grading_cut_as_hung()) return Hung{};
  set_grading_stage(hub, id, kStageLockPrepare);
  // Read before the lock is asked for, because the failure path below needs a record; a mission
  // that is gone leaves here without taking the lock.
  auto record = hub::read_mission_file(hub.hub_folder, id);
  if (!record) return Left{};
  auto lock = mission::take_merge_lock(hub.project_folder, fmt::format("mission {} grading preparation", id));
  if (auto* busy = std::get_if<mission::MergeLockDeferred>(&lock))
    return defer_grading(hub, id, "lock", busy->message, services);
  if (auto* failed = std::get_if<mission::MergeLockFailed>(&lock))
    return handle_failed_grading(hub, *record, failed->message, services);
  // The record may have changed during the wait for the lock, so it is read again and readiness is
  // judged on the new copy.
  record = hub::read_mission_file(hub.hub_folder, id);
  if (!record || !ready_for_grading(*record)) return Left{};
  // Has to come before the commit: committing during an unfinished merge would conclude that
  // merge.
  git::abort_stale_git_operation(worktree,
                                 fmt::format("mission {}: abort stale git state before preparing grading", id));

  set_grading_stage(hub, id, kStageCommitting);
  if (auto committed = mission::commit_remaining_work(hub, *record, worktree); !committed) {
    if (committed.error().is_busy()) return defer_grading(hub, id, "git", committed.error().text, services);
    return handle_failed_grading(hub, *record, commit_failure_text(committed.error().text), services);
  }

  set_grading_stage(hub, id, kStageTakingBase);
  if (base.empty()) return PreparedBase{};
  // Success means HEAD already contains the base, and the merge is skipped. A base that cannot be
  // resolved also fails here and then shows up as a failed merge.
  if (!git::run_git({"merge-base", "--is-ancestor", base, "HEAD"}, worktree).ok) {
    // Both commits must be read before the merge: afterwards HEAD has moved and the merge base
    // would be the tip of the base branch.
    auto old_head = head_of(worktree, "HEAD");
    auto old_base_out = git::run_git({"merge-base", "HEAD", base}, worktree);
    auto old_base = old_base_out.ok ? git::first_line(old_base_out) : std::string();
    // With rerere off, git replays no recorded resolution, so clashes reach the settling step
    // below as they are.
    auto merged = git::run_git_submodule_safe(
        {"-c", "rerere.enabled=false", "-c", "rerere.autoupdate=false", "merge", "--no-edit", base}, worktree,
        "refresh mission base");
    SettleResult settled;
    if (!merged.ok) settled = settle_worktree_conflicts(worktree);
    // Also called after a clean merge, where the empty list removes the mark left by an earlier
    // refresh.
    record_auto_settled(hub, id, base, settled.settled);
    // A failed merge still counts as taken in when at least one file was settled and none is left.
    // With both lists empty, the merge failed without a clash that could be settled, so it is
    // handled as a failure.
    if (!merged.ok && (!settled.left.empty() || settled.settled.empty())) {
      // The unmerged files must be collected before the abort below, which clears them from the
      // index. Git's own output is the fallback, standard output first.
      auto files = git::unmerged_files(worktree);
      if (files.empty()) files = conflict_files_in_output(merged.stdout_text);
      if (files.empty()) files = conflict_files_in_output(merged.stderr_text);
      if (merge_in_progress(worktree)) {
        auto aborted = git::run_git_submodule_safe({"merge", "--abort"}, worktree, "abort failed mission merge");
        log_mission(fmt::format("{} aborted lingering MERGE_HEAD in {} after failed refresh of '{}': {}", id,
                                worktree.string(), base, aborted.ok ? "ok" : aborted.stderr_text));
      }
      if (!files.empty()) {
        log_mission(fmt::format("{} clashes with '{}' in {}", id, base, git::join_texts(files, ", ")));
        return send_back_base_clash(hub, id, base, files, services);
      }
      // No clashing file was found, so the agent has nothing to resolve: a busy git is put off to
      // a later round, the rest is a failure.
      auto failure = git::classify_git_failure(merged);
      if (failure.is_busy()) return defer_grading(hub, id, "git", failure.text, services);
      return handle_failed_grading(hub, *record, fmt::format("Could not refresh mission base: {}", failure.text),
                                   services);
    }
    if (merge_in_progress(worktree)) {
      auto aborted = git::run_git_submodule_safe({"merge", "--abort"}, worktree, "abort lingering mission merge");
      log_mission(fmt::format("{} aborted lingering MERGE_HEAD in {} after refreshing '{}': {}", id, worktree.string(),
                              base, aborted.ok ? "ok" : aborted.stderr_text));
    }
    auto suffix = settled.settled.empty() ? std::string()
                                          : fmt::format(", its clashes in {} settled by themselves",
                                                        git::join_texts(settled.settled, ", "));
    log_mission(fmt::format("{} took in the latest of '{}' before its checks{}", id, base, suffix));
    // Earlier passes are considered only after a merge without clashes; settled files mean content
    // that neither side had been graded with.
    if (merged.ok) {
      auto new_head = head_of(worktree, "HEAD");
      auto new_base = head_of(worktree, base);
      // head_of returns an empty text when git fails, so a missing commit rules out the carry.
      // Equal old and new base commits mean there is no base change to carry across.
      if (services.carry_across_base && !old_head.empty() && !old_base.empty() && !new_head.empty() &&
          !new_base.empty() && old_base != new_base) {
        auto [passes, verdicts] =
            services.carry_across_base(worktree, *record, base, old_head, old_base, new_head, new_base);
        if (passes > 0 || verdicts > 0)
          log_mission(fmt::format("{} carried {} pass(es) and {} base verdict(s) across disjoint merge of '{}'", id,
                                  passes, verdicts, base));
      }
    }
  }
  // Resolved again after the merge; if git cannot resolve the base, base_head is empty just as for
  // a mission without one.
  return PreparedBase{head_of(worktree, base)};
}

}  // namespace bm::merge
