/*
 * Ends an unfinished mission as a duplicate, a partial result or a blocked one. abort_mission
 * turns away requests it cannot honour, then fills two sets of facts: one for the duplicate and
 * blocked endings, one for the partial ending and the send-back. Left-over work is committed
 * before the branch is measured against its base and before the checks run, since both results
 * decide which ending applies. A failing merge check can divert the run to
 * send_back_for_merge_check; otherwise the chosen kind picks the function that carries out the
 * ending.
 */
#include "mission/abort/abort_mission.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

#include "git/output.h"
#include "git/ref_keys.h"
#include "git/runner.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "mission/abort/whole_abort.h"
#include "mission/checks/criterion_check.h"
#include "mission/checks/grade_setting.h"
#include "mission/checks/merge_check_criterion.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "mission";
// Seconds from the Unix epoch to the start of 2001 in UTC. Unix time 978307260 therefore becomes
// 60.
constexpr double kUnixAt2001 = 978307200.0;
constexpr std::size_t kShortReasonChars = 200;

// A clock set before 1970 is read as 1970, so the result never falls below -978307200.
double now_since_2001() {
  double unix = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::max(unix, 0.0) - kUnixAt2001;
}

// Picks the first line that is not blank, trimmed, and cuts it to 200 characters: "\n  tests hang
// \nmore" gives "tests hang". When no line has text, the whole reason is used instead.
std::string short_reason_of(std::string_view reason) {
  std::string_view rest = reason;
  std::string_view picked = reason;
  while (true) {
    auto end = rest.find('\n');
    std::string_view piece = system::trim(rest.substr(0, end));
    if (!piece.empty()) {
      picked = piece;
      break;
    }
    // Must come before the prefix is removed: npos + 1 wraps to 0, so the last piece would be read
    // again without end.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::string(system::utf8_first_chars(picked, kShortReasonChars));
}

// An empty name counts as no branch, so callers need to test only for presence.
std::optional<std::string> named_branch(const std::optional<std::string>& name) {
  if (!name || name->empty()) return std::nullopt;
  return name;
}

// Work an agent left in its worktree is kept on the mission branch before the ending.
void commit_left_over_work(const Hub& project, std::int64_t id, const fs::path& worktree, const std::string& branch) {
  auto status = git::run_git({"status", "--porcelain"}, worktree);
  // A failed status is treated like a clean worktree: nothing is committed and the abort goes on.
  if (!status.ok || git::trim_text(status.stdout_text).empty()) return;
  // On a detached HEAD this fails and the name stays empty, which differs from the branch. Work is
  // thus committed only when the worktree really stands on the mission branch.
  auto head = git::run_git({"symbolic-ref", "--quiet", "--short", "HEAD"}, worktree);
  if ((head.ok ? git::first_line(head.stdout_text) : std::string()) != branch) return;
  std::string label = hub::issue_ticket_key(project.hub_folder, id).value_or(fmt::format("mission-{}", id));
  std::string message = fmt::format("[{}] chore: keep unfinished work of aborted mission {}", label, id);
  // The commit is tried only when staging worked, and --no-verify keeps the pre-commit and
  // commit-msg hooks from rejecting unfinished work. A failure is logged and does not stop the
  // abort.
  bool committed = git::run_git_logged({"add", "-A"}, worktree, kTag).ok &&
                   git::run_git_logged({"commit", "-q", "--no-verify", "-m", message}, worktree, kTag).ok;
  system::log_line(kTag, fmt::format("{} abort: unfinished work in {} {} on {}", id, git::plain_path_string(worktree),
                                     committed ? "committed" : "could not be committed", branch));
}

// Gives 0 when the branch does not exist or the count fails. Without a base nothing can be
// counted, so 1 stands for "has work" and keeps the mission from being taken for a duplicate.
std::uint64_t ahead_of(const fs::path& project, const std::string& branch, const std::optional<std::string>& base) {
  if (!git::local_branch_exists(project, branch)) return 0;
  if (!base) return 1;
  return commits_ahead(project, *base, branch).value_or(0);
}

// Both spellings of the script count. Apart from surrounding blanks the match is exact, so the
// same command with an extra argument is an ordinary check.
bool is_merge_check(const std::optional<std::string>& check) {
  if (!check) return false;
  std::string_view text = system::trim(*check);
  return text == "sh .brindlemor/merge-check.sh" || text == "sh .brindlemor/merged-check.sh";
}

bool has_any_check(const std::vector<hub::Criterion>& criteria) {
  return std::any_of(criteria.begin(), criteria.end(),
                     [](const hub::Criterion& c) { return c.check && !system::trim(*c.check).empty(); });
}

// Criteria with a missing or blank check give no outcome, so the results can be fewer than the
// criteria and must be matched by criterion id, not by position.
std::vector<CheckOutcome> run_criteria_checks(const std::vector<hub::Criterion>& criteria, const fs::path& worktree,
                                              std::int64_t id, const std::optional<std::string>& base) {
  std::vector<CheckOutcome> results;
  CheckRun run;
  run.folder = worktree;
  run.mission = id;
  run.mission_base = base;
  for (const auto& c : criteria)
    if (c.check && !system::trim(*c.check).empty()) results.push_back(run_criterion_check(c, run));
  return results;
}

}  // namespace

std::string_view abort_kind_word(AbortKind kind) {
  switch (kind) {
    case AbortKind::duplicate: return "duplicate";
    case AbortKind::partial: return "partial";
    case AbortKind::blocked: return "blocked";
  }
  // Reached only by a value outside the enumerators, which a cast can produce.
  return "blocked";
}

// Compares against abort_kind_word, so both directions share one list of words. The match is
// case-sensitive: "Partial" gives none.
std::optional<AbortKind> abort_kind_from_word(std::string_view word) {
  for (AbortKind kind : {AbortKind::duplicate, AbortKind::partial, AbortKind::blocked})
    if (abort_kind_word(kind) == word) return kind;
  return std::nullopt;
}

// Refusals up to the finished test come before any work on the worktree. The later refusal of a
// partial ending can come after left-over work was committed, and that commit stays.
[[nodiscard]] std::expected<AbortOutcome, std::string> abort_mission(const Hub& project, std::int64_t mission_id,
                                                       std::string_view reason_given, std::string_view by_given,
                                                       std::optional<AbortKind> kind) {
  std::string reason(system::trim(reason_given));
  if (reason.empty()) return std::unexpected("reason is empty: say in one line why the mission cannot be finished.");
  auto read = hub::read_mission_file(project.hub_folder, mission_id);
  if (!read) return std::unexpected(fmt::format("There is no mission {}.", mission_id));
  const hub::Mission mission = std::move(*read);
  if (mission.status == "merged") {
    system::log_line(kTag, fmt::format("{} abort by {} refused: merged", mission_id, by_given));
    return std::unexpected(fmt::format("Mission {} is merged; it cannot be aborted.", mission_id));
  }
  if (mission.finished.value_or(false)) {
    system::log_line(kTag, fmt::format("{} abort by {} refused: finished and in its merge line", mission_id, by_given));
    return std::unexpected(
        fmt::format("Mission {} is finished; Brindlemor checks and merges it, so it cannot be aborted.", mission_id));
  }

  WholeAbortFacts facts;
  facts.mission_id = mission_id;
  facts.reason = reason;
  facts.by = by_given.empty() ? std::string("Brindlemor") : std::string(by_given);
  facts.short_reason = short_reason_of(reason);
  facts.kind_chosen = !kind;
  std::error_code error;
  // The error_code overload does not throw: a path that is gone or cannot be read simply leaves
  // the worktree unset, and the steps needing it are skipped.
  if (mission.directory && !mission.directory->empty() && fs::is_directory(*mission.directory, error))
    facts.worktree = fs::path(*mission.directory);
  facts.agent = mission.agent;
  // A branch equal to the base is not the mission's own, so nothing is committed to it or counted
  // on it.
  if (auto branch = named_branch(mission.branch); branch && branch != mission.base_branch)
    facts.mission_branch = branch;

  // A caller who names duplicate gets no commit. With no kind given the commit comes first, so a
  // branch level with its base but holding one changed file counts as 1 ahead once committed.
  if (kind != AbortKind::duplicate && facts.worktree && facts.mission_branch)
    commit_left_over_work(project, mission_id, *facts.worktree, *facts.mission_branch);

  const fs::path& folder = project.project_folder;
  if (auto base = named_branch(mission.base_branch); base && git::local_branch_exists(folder, *base))
    facts.base_branch = base;
  // symlink_status looks at the entry itself, so a folder, a file or even a dangling link named
  // .git counts as a repository.
  facts.repository = fs::exists(fs::symlink_status(folder / ".git", error));
  if (facts.repository) {
    // A mission without its own branch is measured by the one noted under abortedBranch, provided
    // that branch still exists. Otherwise ahead keeps its initial value.
    if (facts.mission_branch) {
      facts.ahead = ahead_of(folder, *facts.mission_branch, facts.base_branch);
    } else if (const Json* earlier = mission.extra.find("abortedBranch");
               earlier && earlier->is_string() && !earlier->get<std::string>().empty() &&
               git::local_branch_exists(folder, earlier->get<std::string>())) {
      facts.ahead = ahead_of(folder, earlier->get<std::string>(), facts.base_branch);
    }
  }

  PartialAbortFacts checks;
  checks.mission_id = mission_id;
  checks.reason = facts.reason;
  checks.short_reason = facts.short_reason;
  checks.by = facts.by;
  checks.checked = mission;
  // Checks matter only where a partial ending is possible: when it was asked for, or when no kind
  // was given and there are commits ahead. An explicit duplicate or blocked skips them.
  bool merge_check_asked = kind == AbortKind::partial || (!kind && facts.repository && facts.ahead > 0);
  if (merge_check_asked) ensure_repo_merge_check_criterion(checks.checked);
  // If any of these conditions fails, results stays empty and passed_count is 0, which rules out a
  // partial ending further down.
  if (merge_check_asked && has_any_check(checks.checked.criteria) &&
      grade_missions_on(hub_data_folder(project.hub_folder)) && facts.worktree)
    checks.results = run_criteria_checks(checks.checked.criteria, *facts.worktree, mission_id, facts.base_branch);

  for (const auto& c : checks.checked.criteria)
    if (is_merge_check(c.check)) checks.merge_check_ids.push_back(c.id);
  auto is_merge_check_id = [&](std::int64_t id) {
    return std::find(checks.merge_check_ids.begin(), checks.merge_check_ids.end(), id) != checks.merge_check_ids.end();
  };
  // Passing merge checks enter passing_ids but are not counted as finished work. With criteria 1
  // and 2 and merge check 4 all passing, passing_ids holds 1, 2 and 4 while passed_count is 2.
  std::set<std::int64_t> counted;
  for (const auto& r : checks.results) {
    if (r.passed) {
      if (std::find(checks.passing_ids.begin(), checks.passing_ids.end(), r.criterion) == checks.passing_ids.end())
        checks.passing_ids.push_back(r.criterion);
      if (!is_merge_check_id(r.criterion)) counted.insert(r.criterion);
    } else if (is_merge_check_id(r.criterion)) {
      checks.failing_merge_checks.push_back(r.criterion);
    }
  }
  checks.passed_count = counted.size();

  // Without a requested kind, a failing merge check sends the mission back only if another
  // criterion passes; with none passing the choice below falls to blocked.
  if (merge_check_asked && !checks.failing_merge_checks.empty() &&
      (kind == AbortKind::partial || checks.passed_count > 0)) {
    checks.now = now_since_2001();
    return send_back_for_merge_check(project, checks);
  }
  if (kind == AbortKind::partial && (!facts.repository || facts.ahead == 0 || checks.passed_count == 0)) {
    std::string message =
        facts.repository && facts.ahead != 0
            ? "Cannot abort as \"partial\" when no criterion check passes yet: keep working until at least one "
              "criterion passes."
            : "Cannot abort as \"partial\" with 0 commits ahead of base: keep working, or use kind \"duplicate\" if "
              "the work already landed.";
    system::log_line(kTag, fmt::format("{} partial abort by {} refused: {}", mission_id, facts.by, message));
    return std::unexpected(message);
  }

  // The tests run in this order when no kind was given: 0 commits ahead gives duplicate, 3 ahead
  // with no passing check gives blocked, and 3 ahead with 2 passing gives partial.
  AbortKind chosen = kind.value_or(!facts.repository      ? AbortKind::blocked
                                   : facts.ahead == 0      ? AbortKind::duplicate
                                   : checks.passed_count > 0 ? AbortKind::partial
                                                             : AbortKind::blocked);
  // The first issue that points at the mission is taken; empty entries are skipped.
  for (const auto& issue : hub::read_issues(project.hub_folder))
    if (issue && issue->mission() == mission_id) {
      facts.issue = issue->id;
      break;
    }

  facts.now = now_since_2001();
  checks.now = facts.now;
  switch (chosen) {
    case AbortKind::duplicate: return abort_as_duplicate(project, facts);
    case AbortKind::blocked: return abort_as_blocked(project, facts);
    case AbortKind::partial: return abort_partially(project, checks);
  }
  return abort_as_blocked(project, facts);
}

}  // namespace bm::mission
