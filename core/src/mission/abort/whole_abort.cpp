/*
 * Ends a mission as a whole, writing the hub records first and cleaning up git last. Both endings
 * comment on the issue and update it, save the mission, remove the worktree and then deal with the
 * branch. An error up to the save is returned before git is touched, while a branch that cannot be
 * deleted is only logged. The worktree goes before the branch because git refuses to delete a
 * branch that is checked out. The blocked ending also settles the text it waits on and the branch
 * to keep before its first write.
 */
#include "mission/abort/whole_abort.h"

#include <filesystem>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "git/output.h"
#include "git/ref_keys.h"
#include "git/runner.h"
#include "git/submodules.h"
#include "git/worktree_lookup.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "hub/timed_comment.h"
#include "mission/publish/publish_flow.h"
#include "mission/waits/wait_class.h"
#include "mission/worktrees/worktree_release.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "mission";

// JSON has no way to write NaN or infinity, so such a time is stored as null.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(); }

// The marks that make the engine nudge, wake or restart a mission.
void clear_restart_marks(hub::Mission& m) {
  for (const char* key : {"nudged", "nudges", "nudgedAt", "starts", "sessionWakeAuthor", "stuckSession", "startError"})
    m.extra.remove(key);
}

// Shared by both endings. Only the kind and the progress text differ: a duplicate shows the short
// reason, a blocked mission the text it waits on.
void set_abort_marks(hub::Mission& m, const WholeAbortFacts& facts, std::string_view kind, const std::string& progress) {
  m.extra.set("aborted", true);
  m.extra.set("abortKind", std::string(kind));
  m.extra.set("abortReason", facts.reason);
  m.extra.set("abortedAt", finite_or_null(facts.now));
  m.extra.set("abortedBy", facts.by);
  m.extra.set("progress", progress);
  m.extra.set("progressAt", finite_or_null(facts.now));
}

// Wipes the record's links to its folder, branch and agent. Cleanup after the save therefore works
// from the facts, which still hold the values from before.
void clear_work_fields(hub::Mission& m) {
  m.status_before_wait.reset();
  m.directory.reset();
  m.branch.reset();
  m.agent.reset();
  m.blocked.reset();
  m.conflict.reset();
  m.stuck.reset();
  m.queued.reset();
}

// The folder the mission worked in goes back to the pool or away, never the project's own.
void clean_up_worktree(const Hub& project, const WholeAbortFacts& facts) {
  // No recorded worktree means there is nothing to free, even when a branch is known.
  if (!facts.worktree) return;
  std::optional<fs::path> folder;
  // The worktree that has the branch checked out wins over the recorded folder. If that is the
  // project folder itself, it is passed over and the recorded folder is tried.
  if (facts.mission_branch)
    if (auto listed = git::find_worktree_by_branch(project.project_folder, *facts.mission_branch);
        listed && !git::paths_match(listed->folder, project.project_folder))
      folder = listed->folder;
  if (!folder) folder = git::worktree_for_folder(project.project_folder, *facts.worktree);
  std::error_code error;
  // The fallback above can also resolve to the project folder, so it is compared again here;
  // without this the user's own checkout would be handed to the removal.
  if (git::paths_match(*folder, project.project_folder) || !fs::exists(*folder, error)) return;
  remove_mission_worktree(project, facts.mission_id, *folder);
}

// Uses -D, which deletes a branch even when its commits are merged nowhere, so callers must settle
// first that the branch is not to be kept. A failure is logged and the abort still succeeds.
void delete_branch(const Hub& project, std::int64_t id, const std::string& branch) {
  auto deleted = git::run_git({"branch", "-D", branch}, project.project_folder);
  system::log_line("worktree", fmt::format("mission {} branch {} {}", id, branch,
                                           deleted.ok ? std::string("deleted")
                                                      : fmt::format("not deleted: {}", deleted.stderr_text)));
}

bool accepted(const std::optional<std::string>& text) {
  WaitClass found = classify_wait_reason(text);
  return found == WaitClass::usage_limit || found == WaitClass::outside;
}

// Decides which branch survives a blocked abort. With a mission branch, 0 commits ahead of the
// base gives none and 3 ahead gives the branch. When the base or the count is unknown, the branch
// is kept, since deleting it could lose work.
std::optional<std::string> kept_branch(const Hub& project, const WholeAbortFacts& facts, const hub::Mission& mission) {
  if (facts.mission_branch) {
    if (!git::local_branch_exists(project.project_folder, *facts.mission_branch)) return std::nullopt;
    if (!facts.base_branch) return facts.mission_branch;
    auto ahead = commits_ahead(project.project_folder, *facts.base_branch, *facts.mission_branch);
    if (ahead && *ahead == 0) return std::nullopt;
    return facts.mission_branch;
  }
  // Without a branch in the facts, one kept by an earlier blocked abort still counts, provided it
  // exists locally. This way a second abort does not lose track of it.
  const Json* earlier = mission.extra.find("abortedBranch");
  if (earlier && earlier->is_string() && !earlier->get<std::string>().empty() &&
      git::local_branch_exists(project.project_folder, earlier->get<std::string>()))
    return earlier->get<std::string>();
  return std::nullopt;
}

// Worktree and agent come from the facts because the saved mission no longer has them.
AbortOutcome outcome_of(hub::Mission saved, const WholeAbortFacts& facts) {
  return AbortOutcome{std::move(saved), facts.worktree, facts.agent, std::nullopt};
}

}  // namespace

// Counts what is reachable from the branch but not from the base. An empty result means the count
// is unknown, which callers must keep apart from 0: kept_branch gives up a branch at 0 but keeps
// it when unknown.
std::optional<std::uint64_t> commits_ahead(const fs::path& project, const std::string& base, const std::string& branch) {
  auto counted = git::run_git({"rev-list", "--count", fmt::format("{}..{}", base, branch)}, project);
  if (!counted.ok) return std::nullopt;
  std::string line = git::first_line(counted.stdout_text);
  std::uint64_t n = 0;
  auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), n);
  // The whole line has to be a number: "12" gives 12, while "12x" stops early at the x and gives
  // no count.
  if (error != std::errc() || end != line.data() + line.size() || line.empty()) return std::nullopt;
  return n;
}

// An issue that cannot be read is passed over, but a failed comment or issue write ends the abort
// before the mission changes.
[[nodiscard]] std::expected<AbortOutcome, std::string> abort_as_duplicate(const Hub& project, const WholeAbortFacts& facts) {
  const std::int64_t id = facts.mission_id;
  if (facts.issue) {
    std::string comment = fmt::format(fmt::runtime(system::ui_is_korean() ? "중복 작업으로 종료했습니다: {}"
                                                                                : "Closed as duplicate: {}"),
                                      facts.reason);
    if (auto added = hub::add_timed_issue_comment(project.hub_folder, *facts.issue, facts.by, comment); !added)
      return std::unexpected(added.error());
    // Read only after the comment was added, so the record written back is not older than the
    // comment.
    if (auto issue = hub::read_hub_issue(project.hub_folder, *facts.issue)) {
      issue->status = "done";
      issue->unseen.reset();
      issue->extra.remove("waitingOn");
      issue->extra.set("abortReason", facts.reason);
      issue->extra.set("abortKind", "duplicate");
      if (auto written = hub::write_issue(project.hub_folder, *issue); !written) return std::unexpected(written.error());
    }
  }

  auto read = hub::read_mission_file(project.hub_folder, id);
  if (!read) return std::unexpected(fmt::format("There is no mission {}.", id));
  hub::Mission m = std::move(*read);
  clear_restart_marks(m);
  // This ending deletes the mission's branch, so a note of a kept one from an earlier abort must
  // not stay.
  m.extra.remove("abortedBranch");
  set_abort_marks(m, facts, "duplicate", facts.short_reason);
  m.status = "merged";
  m.finished = true;
  m.waiting_on.reset();
  clear_work_fields(m);
  auto saved = hub::save_mission(project.hub_folder, std::move(m));
  if (!saved) return std::unexpected(saved.error());

  clean_up_worktree(project, facts);
  // Checking first avoids logging a failed deletion for a branch that is already gone.
  if (facts.mission_branch && git::local_branch_exists(project.project_folder, *facts.mission_branch))
    delete_branch(project, id, *facts.mission_branch);
  system::log_line(kTag, fmt::format("{} abort resolved as duplicate: {}", id, facts.short_reason));
  return outcome_of(std::move(*saved), facts);
}

// Works in two stages: it first finds an acceptable text to wait on and refuses without changing
// anything if there is none, then writes issue and mission and cleans up.
[[nodiscard]] std::expected<AbortOutcome, std::string> abort_as_blocked(const Hub& project, const WholeAbortFacts& facts) {
  const std::int64_t id = facts.mission_id;
  auto current = load_mission(project, id);
  if (!current) return std::unexpected(current.error());

  std::optional<std::string> waiting;
  // The new reason is tried first. The text the mission already waits on can stand in for it only
  // when kind_chosen is set, the mission is now "waiting" and that text passes the same test. A
  // vague second abort thus does not replace a good wait text.
  if (accepted(facts.short_reason)) {
    waiting = facts.short_reason;
  } else if (facts.kind_chosen && current->status == "waiting" && accepted(current->waiting_on)) {
    waiting = current->waiting_on;
    system::log_line(kTag, fmt::format("{} re-abort by {} preserved existing outside waiting_on: {}", id, facts.by,
                                       *waiting));
  }
  if (!waiting) {
    system::log_line(kTag, fmt::format("{} blocked abort by {} refused: waiting_on is not an outside dependency ({})",
                                       id, facts.by, facts.short_reason));
    // With a repository and no commits ahead there is no work to keep in part, so this hint leaves
    // out "partial".
    std::string_view hint = facts.repository && facts.ahead == 0
                                ? "keep working, or use kind \"duplicate\" if the work already landed"
                                : "keep working (or use kind \"partial\" / \"duplicate\" when applicable)";
    return std::unexpected(fmt::format("Cannot abort as \"blocked\" without an outside dependency (account, key, "
                                       "payment, device, person, approval, or limit reset time): {}.",
                                       hint));
  }

  // Settled before the writes, because the issue comment names the branch and the mission's
  // "abortedBranch" mark is replaced further down.
  std::optional<std::string> kept = kept_branch(project, facts, *current);
  if (facts.issue) {
    bool korean = system::ui_is_korean();
    std::string suffix;
    if (kept)
      suffix = fmt::format(fmt::runtime(korean ? " 끝내지 못한 작업은 {} 브랜치에 남아 있습니다."
                                               : " Its unfinished work stays on branch {}."),
                           *kept);
    std::string comment =
        fmt::format(fmt::runtime(korean ? "작업을 중단했습니다: {}{}" : "Mission aborted: {}{}"), facts.reason, suffix);
    if (auto added = hub::add_timed_issue_comment(project.hub_folder, *facts.issue, facts.by, comment); !added)
      return std::unexpected(added.error());
    if (auto issue = hub::read_hub_issue(project.hub_folder, *facts.issue)) {
      // A finished issue keeps its status and its unseen mark, but the abort details below are
      // recorded on it all the same.
      if (issue->status != "done") {
        issue->status = "waiting";
        issue->unseen.reset();
      }
      issue->extra.set("waitingOn", *waiting);
      issue->extra.set("abortReason", facts.reason);
      issue->extra.set("abortKind", "blocked");
      if (auto written = hub::write_issue(project.hub_folder, *issue); !written) return std::unexpected(written.error());
    }
  }

  // Loaded again so that the save starts from the record as it is now, not from the copy read
  // before the issue was written.
  auto read = load_mission(project, id);
  if (!read) return std::unexpected(read.error());
  hub::Mission m = std::move(*read);
  clear_restart_marks(m);
  set_abort_marks(m, facts, "blocked", *waiting);
  if (kept)
    m.extra.set("abortedBranch", *kept);
  else
    m.extra.remove("abortedBranch");
  m.status = "waiting";
  m.waiting_on = *waiting;
  clear_work_fields(m);
  auto saved = hub::save_mission(project.hub_folder, std::move(m));
  if (!saved) return std::unexpected(saved.error());
  system::log_line(kTag, fmt::format("{} abort resolved as blocked: {}", id, *waiting));

  clean_up_worktree(project, facts);
  // When the facts name a branch, kept is either that branch or empty. Kept "x" for branch "x"
  // skips the deletion and logs the reason; an empty kept differs from "x", so the branch is
  // deleted if it still exists.
  if (facts.mission_branch && facts.mission_branch != kept &&
      git::local_branch_exists(project.project_folder, *facts.mission_branch))
    delete_branch(project, id, *facts.mission_branch);
  else if (kept)
    system::log_line("worktree", fmt::format("mission {} branch {} kept: it holds unfinished work", id, *kept));
  return outcome_of(std::move(*saved), facts);
}

}  // namespace bm::mission
