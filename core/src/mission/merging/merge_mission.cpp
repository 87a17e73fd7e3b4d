/*
 * Carries one finished mission from its saved record to a merge in its base checkout. Refusals
 * that need no lock come first, and a project that publishes leaves there too. Under the merge
 * lock the record is read again, the commit to merge is chosen, the merge is made and the merged
 * tree is checked. LandedMerge gathers the results and owns the lock, so an early return releases
 * it, while success hands both on to settle_landed_merge. Git's refusals are turned into mission
 * states by refused_merge.
 */
#include "mission/merging/merge_mission.h"

#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

#include <cmath>
#include <utility>
#include <vector>

#include "git/commit_policy.h"
#include "git/merge_into_tree.h"
#include "git/output.h"
#include "git/protected.h"
#include "git/runner.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_line.h"
#include "hub/mission_save.h"
#include "mission/after_merge/after_merge_claim.h"
#include "mission/checks/grade_setting.h"
#include "mission/checks/merged_tree_check.h"
#include "mission/checks/signed_markers.h"
#include "mission/launch/mission_refusals.h"
#include "mission/merging/base_checkout.h"
#include "mission/merging/commit_subjects.h"
#include "mission/merging/left_work_commit.h"
#include "mission/merging/merge_deferral.h"
#include "mission/merging/merge_lock.h"
#include "mission/merging/merge_services.h"
#include "mission/publish/publish_flow.h"
#include "mission/publish/work_to_main_label.h"
#include "reliability/pid_probe.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mission {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTag = "mission";
constexpr double kStaleGrading = 2100;
// With 11 changed paths, the message names 8 and ends in "(+3 more)".
constexpr std::size_t kChangesNamed = 8;

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  return git::join_texts(texts, separator);
}

// "push" or "pr" when the project publishes instead of merging locally.
std::optional<std::string> publishing_mode(const Hub& hub) {
  // The strings are a contract with publish_for_merge, which takes "pr" as a pull request and
  // other text as a push. No value means the merge is made locally.
  switch (finish_mode(hub)) {
    case FinishMode::push: return "push";
    case FinishMode::pull_request: return "pr";
    case FinishMode::merge_locally: break;
  }
  return std::nullopt;
}

std::string with_ticket(const std::optional<std::string>& ticket) {
  return ticket ? fmt::format("[{}] ", *ticket) : std::string();
}

// Graded work may merge only as it was graded: uncommitted changes or a moved HEAD send
// the mission back to grading. Gives the commit to merge, or the refusal.
std::variant<std::string, NotMerged> verified_source(const Hub& hub, hub::Mission& m, const fs::path& worktree) {
  // The porcelain status also lists untracked files, so by default a new file nobody added counts
  // as a change after grading.
  std::vector<std::string> changes = git::nonempty_trimmed_lines(git::run_git({"status", "--porcelain"}, worktree).stdout_text);
  if (!changes.empty()) {
    std::vector<std::string> named(changes.begin(), changes.begin() + std::min(changes.size(), kChangesNamed));
    std::string list = joined(named, ", ");
    if (changes.size() > kChangesNamed) list += fmt::format(" (+{} more)", changes.size() - kChangesNamed);
    system::log_line(kTag, fmt::format("{} not merged: worktree has uncommitted changes after grading ({}); sending "
                                       "back to regrade",
                                       m.id, list));
    // The verdict and the commit it was given for go together, before defer_merge receives the
    // mission, so the old grade cannot vouch for the changed worktree on a later attempt.
    m.graded.reset();
    m.extra.remove("gradedHead");
    return defer_merge(hub, m, "regrade", fmt::format("Worktree changed after grading ({}); re-grading required.", list));
  }
  std::string head = git::first_line(git::run_git({"rev-parse", "HEAD"}, worktree));
  if (head.empty()) return block_merge(hub, m, "Worktree has no HEAD commit to merge.");
  // Just a JSON true lifts the comparison; a missing value or another type leaves it in force.
  const Json* ungraded = m.extra.find("ungraded");
  bool skip_compare = ungraded && ungraded->is_boolean() && ungraded->get<bool>();
  if (m.graded == true && !skip_compare) {
    std::optional<std::string> graded = graded_head_of(m.id, m.extra.find("gradedHead"));
    // An empty optional differs from any string, so a mission graded as passed without a known
    // graded commit is sent back as well.
    if (graded != head) {
      system::log_line(kTag, fmt::format("{} not merged: HEAD {} does not match graded SHA {}; sending back to regrade",
                                         m.id, head, graded ? fmt::format("Some(\"{}\")", *graded) : "None"));
      m.graded.reset();
      m.extra.remove("gradedHead");
      return defer_merge(hub, m, "regrade", "Worktree HEAD changed after grading; re-grading required.");
    }
  }
  return head;
}

// Maps each kind of git refusal to what the mission's record should say next. Kinds that return
// inside the switch are settled there; Failed leaves it and is sorted by its text below.
MergeOutcome refused_merge(const Hub& hub, hub::Mission& m, const git::MergeError& error, const fs::path& base,
                           const std::string& branch, const std::string& base_branch) {
  using Kind = git::MergeError::Kind;
  switch (error.kind) {
    case Kind::Dirty: {
      // The folder and files are kept on the record as data, beside the sentence for the user, so
      // later steps need not parse the message.
      Json left = Json::object();
      left["folder"] = base.string();
      left["files"] = error.paths;
      m.extra.set("leftWork", std::move(left));
      return block_merge(hub, m,
                         fmt::format("Uncommitted work in {} changes the same lines as {} in {}. Commit those changes "
                                     "and merge again.",
                                     base.string(), branch, joined(error.paths, ", ")));
    }
    case Kind::Conflict: {
      // This path saves the mission itself because it returns Clashes instead of going through
      // block_merge or defer_merge. Notes about left work are dropped, as the obstacle is now a
      // conflict. If the save fails, that error is returned, so the caller is not told of a mark
      // that is not on disk.
      m.conflict = true;
      m.extra.remove("leftWork");
      m.extra.remove("leftWorkAgedAt");
      auto saved = hub::save_mission(hub.hub_folder, m);
      if (!saved) return NotMerged{saved.error()};
      system::log_line(kTag, fmt::format("{} not merged: {} clashes with '{}' in {}: marked for its agent", m.id, branch,
                                         base_branch, joined(error.paths, ", ")));
      return Clashes{error.paths};
    }
    case Kind::Untracked:
      return block_merge(hub, m,
                         fmt::format("Untracked {} in {} is in the way of {} and could not be moved aside: {}",
                                     error.path, base.string(), branch, error.text));
    // Another git process holding a lock is passed on as busy, apart from the failures that block
    // the mission below.
    case Kind::Locked:
      return settle_git_failure(hub, m, git::GitFailure::busy(error.text));
    case Kind::Failed:
      break;
  }
  // The opening words are all that tells this failure from other git errors here. Rewording them
  // where the error is made would send it to the general block below.
  if (error.text.starts_with("Could not commit work left uncommitted in"))
    return note_hook_refusal(hub, m, error.text);
  return block_merge(hub, m, fmt::format("git did not merge {} into '{}': {}", branch, base_branch,
                                         git::one_line(git::trim_text(error.text))));
}

}  // namespace

// Decides from the saved grading entry whether its run still lives: the pid must exist and the
// last sign of life must be recent. An empty pending list still gives a value, so callers that
// care about unfinished checks must test it themselves.
std::optional<LiveGrading> live_grading_of(const hub::Mission& mission) {
  const Json* grading = mission.extra.find("grading");
  if (!grading || !grading->is_object()) return std::nullopt;
  auto pid = grading->find("pid");
  if (pid == grading->end() || !pid->is_number_integer()) return std::nullopt;
  std::int64_t id = pid->get<std::int64_t>();
  // This process is alive by definition, so its own pid skips the probe.
  if (id != ::getpid() && !reliability::process_exists(id)) return std::nullopt;
  // A missing or non-numeric field reads as 0, which lets an entry without "touched" fall back on
  // its start time.
  auto number = [&](const char* key) {
    auto it = grading->find(key);
    return it != grading->end() && it->is_number() ? it->get<double>() : 0.0;
  };
  double since = number("since");
  double last = std::max(since, number("touched"));
  double now = std::max(hub::mission_time_now(), -978'307'200.0);
  // With since 5000 and touched 6000 the last sign is 6000: at 8100 the run still counts as live,
  // at 8101 it does not. This also ends a run whose pid has passed to an unrelated process.
  if (now - last > kStaleGrading) return std::nullopt;
  LiveGrading live;
  live.since = since;
  live.total = static_cast<std::int64_t>(number("total"));
  if (auto pending = grading->find("pending"); pending != grading->end() && pending->is_array())
    for (const auto& p : *pending)
      if (p.is_number_integer()) live.pending.push_back(p.get<std::int64_t>());
  return live;
}

std::vector<std::string> pending_check_names(const std::vector<std::int64_t>& pending,
                                             const std::vector<hub::Criterion>& criteria) {
  std::vector<std::string> names;
  for (std::int64_t id : pending)
    for (const auto& c : criteria)
      if (c.id == id) {
        // The leading newline puts each check on its own line of the log. Names follow the order
        // of the pending ids, and a criterion without a check shows empty brackets.
        names.push_back(fmt::format("\ncriterion {} ({})", id, c.check.value_or("")));
        break;
      }
  return names;
}

std::string merge_commit_message(const std::optional<std::string>& ticket, std::int64_t mission_id,
                                 const std::vector<std::string>& candidates) {
  std::vector<std::optional<std::string>> offered(candidates.begin(), candidates.end());
  // Ticket "AB-12", mission 7 and the subject "fix login" give "[AB-12] Merge mission 7: fix
  // login". Without a ticket or an acceptable subject the result is "Merge mission 7: the
  // mission's work".
  std::string title = git::first_latin_description(offered).value_or("the mission's work");
  return fmt::format("{}Merge mission {}: {}", with_ticket(ticket), mission_id, title);
}

// The order of steps matters: the record read here serves the early refusals, and the one read
// again under the lock decides the merge. after_merge is not called in this body but passed on
// with the landed merge.
MergeOutcome merge_one_mission(const Hub& hub, std::int64_t mission_id, const std::function<void()>& after_merge) {
  auto read = hub::read_mission_file(hub.hub_folder, mission_id);
  if (!read) return NotMerged{fmt::format("There is no mission {}.", mission_id)};
  hub::Mission m = std::move(*read);
  if (auto refusal = refuse_paused_mission(m, "merged")) return NotMerged{*refusal};
  bool finished = m.finished.value_or(false);
  if (m.status != "running" || !finished) {
    system::log_line(kTag, fmt::format("{} not merged: it is '{}' and {}finished", m.id, m.status,
                                       finished ? "" : "not "));
    return NotMerged{"The mission has not finished with every check passed."};
  }
  if (!m.directory || !m.branch) return NotMerged{"The mission has no branch of its own."};

  // The first request during live checks stores mergeAsked and returns the pending ids. A second
  // request finds the mark and merges without waiting, so the mark must be on disk before
  // ChecksRunning is reported.
  if (auto live = live_grading_of(m); live && !live->pending.empty()) {
    std::string names = joined(pending_check_names(live->pending, m.criteria), "; ");
    if (m.extra.contains("mergeAsked")) {
      system::log_line(kTag, fmt::format("{} merge pressed again while checks run: merging now; skipped unfinished "
                                         "check(s): {}",
                                         m.id, names));
    } else {
      m.extra.set("mergeAsked", hub::mission_time_now());
      auto saved = hub::save_mission(hub.hub_folder, m);
      if (!saved) return NotMerged{saved.error()};
      system::log_line(kTag, fmt::format("{} merge pressed while {} of {} check(s) still run: waits for them and "
                                         "merges when they pass: {}",
                                         m.id, live->pending.size(), live->total, names));
      return ChecksRunning{live->pending};
    }
  }

  // A copy, so services replaced meanwhile do not change this attempt halfway.
  const MergeServices services = merge_services();
  std::string base_branch = m.base_branch.value_or("");
  // Publishing returns before the merge lock and the protected branch test, both of which concern
  // moving the base branch locally.
  if (auto mode = publishing_mode(hub)) {
    if (services.finish_by_publishing)
      return services.finish_by_publishing(hub, m, *mode, *m.branch, *m.directory, base_branch);
    system::log_line(kTag, fmt::format("{} not merged: the project finishes by '{}' and nothing here publishes", m.id,
                                       *mode));
    return NotMerged{fmt::format("This project finishes missions by '{}', which is not available here.", *mode)};
  }
  if (git::is_main_branch(base_branch))
    return block_merge(hub, m, fmt::format("'{}' is protected: it moves only by '{}' or by hand.", base_branch,
                                           mission::work_to_main_label(hub.project_folder)));

  LandedMerge landed;
  // A busy lock defers the mission so that it can be tried again, while a lock that cannot be
  // opened or taken blocks it.
  auto lock = take_merge_lock(hub.project_folder, fmt::format("mission {} merge into '{}'", m.id, base_branch));
  if (auto* deferred = std::get_if<MergeLockDeferred>(&lock)) return defer_merge(hub, m, "lock", deferred->message);
  if (auto* failed = std::get_if<MergeLockFailed>(&lock)) return block_merge(hub, m, failed->message);
  // Held through landed from here on: each return below destroys landed and with it the lock,
  // unless landed has been moved away.
  landed.lock = std::move(std::get<MergeLockHeld>(lock));

  // Another merge or the user may have changed the mission during the wait, so the earlier copy is
  // replaced and the base branch is taken anew from it.
  auto again = hub::read_mission_file(hub.hub_folder, mission_id);
  if (!again) return NotMerged{fmt::format("There is no mission {}.", mission_id)};
  m = std::move(*again);
  if (!hub::mission_in_merge_line(m)) return NotMerged{"The mission left its merge line while waiting for the lock."};
  base_branch = m.base_branch.value_or("");
  const std::string branch = *m.branch;
  const fs::path worktree = m.directory.value_or("");

  fs::path preferred = m.base_directory ? fs::path(*m.base_directory) : hub.project_folder;
  auto base = base_checkout_for_merge(hub, preferred, base_branch);
  if (!base) return settle_git_failure(hub, m, base.error());
  // The checkout found may differ from the preferred folder; the steps below use this one.
  landed.base = *base;
  landed.base_branch = base_branch;

  std::string source;
  // With grading on, a mission that bears a grade, a graded commit or a mark of an earlier
  // deferral must pass verified_source. The deferral marks matter because a regrade removes the
  // first two, and the other path would then commit the changed worktree and merge it ungraded.
  bool verify = grade_missions_on(hub_data_folder(hub.hub_folder)) &&
                (m.graded.has_value() || m.extra.contains("gradedHead") || m.extra.contains("deferKind") ||
                 m.extra.contains("deferrals"));
  if (verify) {
    auto verified = verified_source(hub, m, worktree);
    if (auto* refusal = std::get_if<NotMerged>(&verified)) return *refusal;
    source = std::get<std::string>(verified);
  } else {
    // Work still uncommitted must be committed before HEAD is read, or the merge would leave it
    // out.
    if (auto committed = commit_remaining_work(hub, m, worktree); !committed)
      return settle_git_failure(hub, m, committed.error());
    source = git::first_line(git::run_git({"rev-parse", "HEAD"}, worktree));
    if (source.empty()) source = branch;
  }

  bool co_author = co_author_on_for_hub(hub);
  landed.ticket = hub::issue_ticket_key(hub.hub_folder, m.id);
  landed.message = git::add_coauthor_trailer(
      merge_commit_message(landed.ticket, m.id, recent_commit_subjects(m, landed.base, branch)),
      co_author);
  // A path that ends in a slash, such as "/srv/app/", has an empty last part; the branch name then
  // stands in for the folder.
  std::string base_label = landed.base.filename().string();
  if (base_label.empty()) base_label = base_branch;
  std::string left_work_message = git::add_coauthor_trailer(
      fmt::format("{}chore: keep work left uncommitted in {} before merging {}", with_ticket(landed.ticket), base_label,
                  branch),
      co_author);

  // The source is a commit id where one was found, so commits added to the branch after it was
  // read stay out of this merge. The second message is for base work that git has to commit first.
  auto merged = git::merge_committing_left_work(source, landed.base, landed.message, hub.left_work_age,
                                                left_work_message);
  if (!merged) return refused_merge(hub, m, merged.error(), landed.base, branch, base_branch);
  if (!merged->kept_untracked.empty())
    system::log_line(kTag, fmt::format("{} merge moved {} untracked file(s) of {} aside: {}", m.id,
                                       merged->kept_untracked.size(), landed.base.string(),
                                       joined(merged->kept_untracked, ", ")));
  if (!merged->unmerged.empty())
    system::log_line(kTag, fmt::format("{} merge left uncommitted work of {} in the stash: {}", m.id,
                                       landed.base.string(), joined(merged->unmerged, ", ")));

  landed.merged = git::first_line(git::run_git({"rev-parse", "HEAD"}, landed.base));
  // The first parent of a merge commit is the base as it stood before. With -q a missing parent
  // prints nothing, and roll_back_merged_tree answers an empty id without touching the folder.
  std::string before = git::first_line(git::run_git({"rev-parse", "-q", "--verify", "HEAD^1"}, landed.base));
  // The check runs while the lock is still held, so no other merge that takes this lock can build
  // on a tree that may yet fail.
  if (auto failed = check_merged_tree(hub, m, landed, before)) return *failed;
  return settle_landed_merge(hub, std::move(m), std::move(landed), after_merge);
}

}  // namespace bm::mission
