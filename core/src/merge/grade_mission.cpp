/*
 * Grades one mission: commits its leftover work, runs the checks on this thread and normally the
 * visual grade on a second one, then records both on a freshly read record. Snapshots taken before
 * the run (criteria shape, HEAD, code fingerprint) are compared afterwards: changed criteria drop
 * the results, and a moved worktree turns a pass into a refusal. With grading off no check is run
 * and the mission passes as ungraded. An error return means that no new grade was stored, while a
 * failed grade is a normal result with its flag false.
 */
#include "merge/grade_mission.h"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "git/output.h"
#include "git/runner.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "merge/merge_wait.h"
#include "mission/checks/base_checks.h"
#include "mission/checks/check_outcomes.h"
#include "mission/checks/grade_setting.h"
#include "mission/checks/merge_check_criterion.h"
#include "mission/checks/mission_check_run.h"
#include "mission/checks/signed_markers.h"
#include "mission/checks/visual_grade.h"
#include "mission/checks/weak_grading.h"
#include "mission/merging/left_work_commit.h"
#include "mission/worktrees/code_fingerprint.h"
#include "mission/worktrees/submodule_scan.h"
#include "reliability/grading_owner.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::merge {
namespace {

namespace fs = std::filesystem;

void log_mission(const std::string& text) { system::log_line("mission", text); }

std::string no_mission(std::int64_t id) { return fmt::format("There is no mission {}.", id); }

// A check of nothing but white space counts as no check, so its criterion is not listed among
// those being graded.
bool has_check(const hub::Criterion& criterion) {
  return criterion.check && !system::trim(*criterion.check).empty();
}

// Both resolve to the same folder; false when either cannot be resolved.
bool same_real_folder(const fs::path& a, const fs::path& b) {
  // The error_code overloads keep a missing folder from throwing. grade_mission then sees false
  // and treats the worktree as separate from the project folder.
  std::error_code ea, eb;
  auto left = fs::canonical(a, ea);
  auto right = fs::canonical(b, eb);
  if (ea || eb) return false;
  return left.compare(right) == 0;
}

// What makes a criterion the same one for a grading: its id and check text. The verdict and output
// are left out, so writing results does not look like an edit.
struct CriterionShape {
  std::int64_t id = 0;
  std::optional<std::string> check;
  bool operator==(const CriterionShape&) const = default;
};

// The order is part of the shape: criteria 1, 2 turned into 2, 1 compare as changed.
std::vector<CriterionShape> shape_of(const std::vector<hub::Criterion>& criteria) {
  std::vector<CriterionShape> shape;
  for (const auto& criterion : criteria) shape.push_back({criterion.id, criterion.check});
  return shape;
}

std::string head_of(const fs::path& worktree) { return git::first_line(git::run_git({"rev-parse", "HEAD"}, worktree)); }

// For text without inner white space find_first_of gives npos, and substr then returns the whole
// trimmed text.
std::string first_word(std::string_view text) {
  auto trimmed = system::trim(text);
  return std::string(trimmed.substr(0, trimmed.find_first_of(" \t\r\n")));
}

// The reason a passing grade is refused, or none when the worktree stayed as graded.
std::optional<std::string> worktree_drift(std::int64_t id, const fs::path& worktree, const std::string& head_before,
                                          const std::optional<std::string>& fingerprint_before,
                                          const std::optional<std::string>& base) {
  auto head_after = head_of(worktree);
  auto status = git::run_git({"status", "--porcelain"}, worktree);
  auto dirty = git::nonempty_trimmed_lines(status.stdout_text);
  auto fingerprint_after = mission::fingerprint_mission_code(worktree, base);
  // Without a fingerprint from before the run there is nothing to compare, so this test passes. If
  // there was one and none can be taken now, the code counts as changed. Only the first word of
  // each fingerprint is compared.
  bool same_code = !fingerprint_before ||
                   (fingerprint_after && first_word(*fingerprint_after) == first_word(*fingerprint_before));
  if (dirty.empty() && head_after == head_before && same_code) return std::nullopt;
  std::vector<std::string> items;
  if (head_after != head_before) items.push_back(fmt::format("HEAD changed ({} -> {})", head_before, head_after));
  if (!dirty.empty()) {
    // At most eight files are named: with 11 dirty ones the text lists 8 and ends in "(+3 more)".
    std::vector<std::string> shown(dirty.begin(), dirty.begin() + std::min<std::ptrdiff_t>(8, dirty.size()));
    auto more = dirty.size() > 8 ? fmt::format(" (+{} more)", dirty.size() - 8) : std::string();
    items.push_back(fmt::format("dirty files: {}{}", git::join_texts(shown, ", "), more));
  }
  // Reached when HEAD and status look unchanged and only the fingerprint differs, so the reason is
  // never empty.
  if (items.empty()) items.emplace_back("working tree fingerprint changed");
  auto reason = fmt::format("Working tree changed during grading ({})", git::join_texts(items, "; "));
  log_mission(fmt::format("{} working tree changed during grading (head {} -> {}, dirty={}); refusing pass: {}", id,
                          head_before, head_after, dirty.empty() ? "false" : "true", reason));
  return reason;
}

}  // namespace

fs::path hub_data_dir(const fs::path& hub_folder) { return mission::hub_data_folder(hub_folder); }

bool grading_is_on(const fs::path& hub_folder) { return mission::grade_missions_on(hub_data_dir(hub_folder)); }

[[nodiscard]] std::expected<GradedMission, std::string> grade_mission(const mission::Hub& hub, std::int64_t id) {
  auto stored = hub::read_mission_file(hub.hub_folder, id);
  if (!stored) return std::unexpected(no_mission(id));
  if (!stored->directory) return std::unexpected(fmt::format("Mission {} has no worktree yet.", id));
  hub::Mission record = std::move(*stored);
  // Saves a clone and then replaces the caller's record with what save_mission returned, so the
  // next save starts from the stored state. On failure the caller's record is left as it was and
  // the error text comes back.
  auto save = [&](hub::Mission& into) -> std::optional<std::string> {
    auto saved = hub::save_mission(hub.hub_folder, hub::clone_mission(into));
    if (!saved) return saved.error();
    into = std::move(*saved);
    return std::nullopt;
  };

  // This must come before the shape snapshot, since the record read after the run gets the same
  // treatment before the two are compared.
  if (mission::ensure_repo_merge_check_criterion(record))
    if (auto failed = save(record)) return std::unexpected(*failed);

  if (!grading_is_on(hub.hub_folder)) {
    // Verdicts of an earlier grading are wiped, so that a mission passing as ungraded does not
    // show old results as its own.
    for (auto& criterion : record.criteria) {
      criterion.passed.reset();
      criterion.output.reset();
    }
    record.extra.set("ungraded", true);
    record.extra.remove("visualGrade");
    if (auto failed = save(record)) return std::unexpected(*failed);
    log_mission(fmt::format(
        "{} not graded: the user has not turned grading on, so its {} criteria's checks were not run", id,
        record.criteria.size()));
    return GradedMission{std::move(record), true};
  }
  record.extra.remove("ungraded");
  if (auto failed = save(record)) return std::unexpected(*failed);

  std::vector<std::int64_t> checked_ids;
  for (const auto& criterion : record.criteria)
    if (has_check(criterion)) checked_ids.push_back(criterion.id);
  mark_grading_started(hub.hub_folder, id, checked_ids);
  // Early returns and exceptions leave this guard armed. The paths that clear the grading marks on
  // the record themselves disarm it.
  auto guard = grading_guard(hub.hub_folder, id, true);
  auto marked = hub::read_mission_file(hub.hub_folder, id);
  if (!marked) return std::unexpected(no_mission(id));
  // The extra fields are taken from a record read after the marking. Saving the older ones later
  // would overwrite whatever was stored in between.
  record.extra = std::move(marked->extra);
  const auto snapshot = shape_of(record.criteria);

  const fs::path worktree = *record.directory;
  const std::optional<std::string> base = record.base_branch;
  bool committed = false;
  std::string head_before;
  std::optional<std::string> fingerprint_before;
  bool restore_after = false;
  // Only a mission with a branch and a folder of its own is committed here. Otherwise committed
  // stays false, and a pass gets neither the drift comparison nor a graded head.
  if (record.branch && !same_real_folder(worktree, hub.project_folder)) {
    if (base) (void)mission::catch_up_mission_base(worktree, base, id);
    if (auto done = mission::commit_remaining_work(hub, record, worktree); !done) {
      clear_grading_marks(record);
      (void)save(record);
      guard.disarm();
      const auto& text = done.error().text;
      if (done.error().is_busy()) return std::unexpected("Git busy while committing mission work: " + text);
      if (text.starts_with("a commit hook refused it:\n"))
        return std::unexpected("Could not commit mission work: " + text);
      return std::unexpected(fmt::format("Could not commit mission work: {}", text));
    }
    committed = true;
    // Both are taken after the commit, so the commit of leftover work does not itself count as
    // drift.
    head_before = head_of(worktree);
    fingerprint_before = mission::fingerprint_mission_code(worktree, base);
    // Submodules are put back after the checks only if the scan found nothing beforehand;
    // otherwise the restore could discard work that was already there.
    restore_after = mission::submodule_status_scan(worktree).empty();
  }

  // The visual grade runs beside the checks under the same grading owner, so a cut of
  // the grading stops the processes of both.
  std::optional<mission::VisualGrade> visual;
  // An exception leaving a thread's function would end the process, so it is carried over in this
  // pointer and rethrown after the join.
  std::exception_ptr visual_error;
  auto grade_visually = [&] {
    try {
      visual = mission::visual_grade(worktree, base, hub.merged_check_limit, id);
    } catch (...) {
      visual_error = std::current_exception();
    }
  };
  // Declared after visual and visual_error, so if the checks throw, its destructor joins the
  // thread before the variables it writes to are destroyed.
  std::jthread visual_thread;
  try {
    // The owner is captured on the calling thread. Asking for it inside the body would ask on the
    // new thread instead.
    visual_thread = std::jthread([&, owner = reliability::current_grading_owner()] {
      reliability::GradingOwner::Scope scope(owner);
      grade_visually();
    });
  } catch (const std::system_error& error) {
    log_mission(fmt::format("{} visual grade thread could not be started: {}; it runs after the checks", id,
                            error.what()));
  }
  auto run = mission::run_merge_gate(record.criteria, worktree, base, hub.merged_check_limit, id, [](std::int64_t) {});
  if (visual_thread.joinable())
    visual_thread.join();
  else
    grade_visually();
  if (visual_error) std::rethrow_exception(visual_error);

  // The results go onto the record as it is stored now, not onto the copy from before the run, so
  // edits made while the checks ran are kept.
  auto fresh = hub::read_mission_file(hub.hub_folder, id);
  if (!fresh) return std::unexpected(no_mission(id));
  hub::Mission graded = std::move(*fresh);
  clear_grading_marks(graded);
  mission::ensure_repo_merge_check_criterion(graded);
  // The outcomes belong to the old check texts. If criterion 2 got another command during the run,
  // its verdict would be credited to a command that was not run.
  if (shape_of(graded.criteria) != snapshot) {
    log_mission(fmt::format("{} criteria changed while they were checked: results dropped", id));
    if (auto failed = save(graded)) return std::unexpected(*failed);
    guard.disarm();
    return std::unexpected(std::string("The criteria changed while they were checked."));
  }

  auto outcomes = std::move(run.outcomes);
  mission::BaseJudgement judged;
  if (mission::base_trust_on(hub_data_dir(hub.hub_folder)))
    judged = mission::run_base_checks(graded.criteria, outcomes, worktree, base, id);
  // With base trust off, judged is still in its default state here.
  mission::apply_base_verdicts(outcomes, judged);
  mission::rate_check_trust(graded.criteria, id);
  // The recording call stands left of the && so that a cancelled run still has its outcomes
  // written, though it cannot pass.
  bool all_passed = mission::record_check_outcomes(outcomes, graded) && !run.cancelled;
  // Evaluated on its own line, so the visual findings are recorded even when the checks have
  // already failed.
  bool visual_ok = mission::record_visual_grade(visual, graded);
  bool passed = all_passed && visual_ok;
  // This has to precede the drift comparison, or submodule changes left by the checks could be
  // taken for a moved worktree.
  if (restore_after) mission::restore_submodules(id, worktree);

  if (passed && committed) {
    if (auto drift = worktree_drift(id, worktree, head_before, fingerprint_before, base)) {
      graded.extra.remove("gradedHead");
      graded.extra.set("gradeDrift", *drift);
      passed = false;
    } else {
      graded.extra.remove("gradeDrift");
      // The merge takes the graded head only as a signed marker.
      if (auto marker = mission::signed_graded_head(id, head_of(worktree))) graded.extra.set("gradedHead", *marker);
    }
  } else {
    // A failed grade, or a pass without a commit step, must not keep a graded head or drift note
    // from an earlier grading.
    graded.extra.remove("gradedHead");
    graded.extra.remove("gradeDrift");
  }
  if (!visual_ok) log_mission(fmt::format("{} visual grade failed: the findings go back to its agent, not to the user", id));
  graded.extra.remove("ungraded");
  if (auto failed = save(graded)) return std::unexpected(*failed);
  guard.disarm();
  return GradedMission{std::move(graded), passed};
}

}  // namespace bm::merge
