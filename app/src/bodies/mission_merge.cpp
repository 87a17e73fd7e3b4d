/*
 * Merges missions into their bases, one at a time on command or a project's whole merge line. Both
 * ways go through `mission::merge_one_mission` and have `merge::merge_outcome_words` turn the
 * outcome into words for the mission's agent. The single merge tells the agent at once; the line
 * run only collects words in a `MergeLineRun`, and `merge_line` hands them over after the merges
 * and send-backs are done. Mission files on disk are the shared state, so they are read again
 * after merging rather than trusted from memory.
 */
#include "bodies/mission_merge.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "bodies/mission_list.h"
#include "bodies/mission_services.h"
#include "git/runner.h"
#include "handover.h"
#include "hub/mission_files.h"
#include "hub/mission_line.h"
#include "merge/leftover_sweep.h"
#include "merge/merge_outcome_words.h"
#include "merge/merge_without_waiting.h"
#include "merge/send_back.h"
#include "mission/merging/merge_mission.h"
#include "sessions/mission_session.h"
#include "system/log.h"
#include "system/paths.h"
#include "wire/sort_orders.h"

namespace bm::app::bodies {

namespace {

// Telling an agent is a courtesy of the merge: its failure never fails the command, and
// words that did not get through are kept for the autopilot's retry.
void tell_mission_agent(const std::filesystem::path& hub_folder, std::int64_t id, const std::string& words) {
  // Read again here, so the words go with the record as the merge left it; when it cannot be read,
  // nothing is said.
  auto m = hub::read_mission_file(hub_folder, id);
  if (!m) return;
  try {
    (void)hand_words_to_mission_agent(hub_folder, *m, words);
  } catch (const std::exception& e) {
    system::log_line("mission", fmt::format("{} words for its agent not handed over: {}", id, e.what()));
  }
}

}  // namespace

// The worktree path is noted before the merge, so finding the session that worked there does not
// depend on what the merge leaves in the record. Only a refusal fails the command; every other
// outcome still notifies the window and answers the list.
shell::CommandResult merge_mission(const std::string& project, std::int64_t id) {
  auto hub = checked_project_folder(project);
  if (!hub) return std::unexpected(hub.error());
  std::optional<std::filesystem::path> worktree;
  if (auto before = hub::read_mission_file(hub->hub_folder, id); before && before->directory)
    worktree = std::filesystem::path(*before->directory);

  mission::MergeOutcome outcome = mission::merge_one_mission(*hub, id, {});
  // A refusal is the command's failure; clashes, running checks and a failed merged-tree
  // check are outcomes the engine wrote on the mission, and the agent hears of them below.
  if (const auto* refused = std::get_if<mission::NotMerged>(&outcome)) return std::unexpected(refused->text);

  // The worktree is gone (or goes when the agent's turn ends): the window's terminal of
  // the session working there has nothing left to show.
  if (std::holds_alternative<mission::Merged>(outcome) && worktree)
    if (auto session = merge::session_working_in(system::data_dir(), *worktree))
      if (auto detach = mission_session_hooks().detach_terminal) detach(*session);

  if (auto words = merge::merge_outcome_words(*hub, id, outcome)) tell_mission_agent(hub->hub_folder, id, *words);
  notify_missions_changed(project, {"missions", "worktrees"});
  return mission_list(hub->hub_folder);
}

namespace {

// Reads each mission's full file, because the line test needs the whole record and not the
// summary. Unreadable missions drop out. The result keeps the order of `read_missions`, so a
// caller that needs merge-line order must sort it.
std::vector<hub::Mission> missions_in_line(const std::filesystem::path& hub_folder) {
  std::vector<hub::Mission> out;
  for (const auto& summary : hub::read_missions(hub_folder))
    if (auto m = hub::read_mission_file(hub_folder, summary->id); m && hub::mission_in_merge_line(*m))
      out.push_back(std::move(*m));
  return out;
}

// Whether the branch holds every commit of the other branch.
bool holds_work_of(const std::filesystem::path& project, const std::string& branch, const std::string& other) {
  // Git succeeds here when the other branch's tip is an ancestor of this one. The full
  // `refs/heads/` names keep a tag of the same name from being picked. A git error also reads as
  // false.
  return git::run_git({"merge-base", "--is-ancestor", "refs/heads/" + other, "refs/heads/" + branch}, project).ok;
}

}  // namespace

MergeLineRun run_merge_line(const mission::Hub& hub) {
  // Lines by base folder and base branch, each in merge-line order.
  std::map<std::pair<std::string, std::string>, std::vector<hub::Mission>> lines;
  // Missions without a base folder or branch share the empty key. The map sorts its keys, so lines
  // run by folder and then branch: with bases `dev` and `main` in one folder, all of `dev` runs
  // before `main`.
  for (auto& m : missions_in_line(hub.hub_folder))
    lines[{m.base_directory.value_or(""), m.base_branch.value_or("")}].push_back(std::move(m));

  MergeLineRun run;
  MergeLineRecord& record = run.record;
  for (auto& [base, line] : lines) {
    std::stable_sort(line.begin(), line.end(), [](const hub::Mission& a, const hub::Mission& b) {
      return wire::merge_line_order({a.id, a.lined, a.updated}, {b.id, b.lined, b.updated});
    });
    // Holds pointers into `line`, so the vector must not grow, shrink or be sorted again while
    // this loop runs.
    std::vector<const hub::Mission*> failed;
    for (const auto& m : line) {
      // Merging a branch that contains a failed mission's commits would carry those commits into
      // the base with it. If 4 fails and 5 is built on 4, then 5 is held back, while an unrelated
      // 6 still merges.
      auto holder = std::find_if(failed.begin(), failed.end(), [&](const hub::Mission* f) {
        return f->branch && *f->branch != *m.branch && holds_work_of(hub.project_folder, *m.branch, *f->branch);
      });
      if (holder != failed.end()) {
        system::log_line("mission", fmt::format("merge line: {} waits: its branch holds the work of mission {}, which "
                                                "did not merge",
                                                m.id, (*holder)->id));
        // A mission held back counts as failed too, so one built only on its branch waits as well.
        // It gets no entry in `words`, as no merge was tried.
        failed.push_back(&m);
        continue;
      }
      mission::MergeOutcome outcome = mission::merge_one_mission(hub, m.id, {});
      if (std::holds_alternative<mission::Merged>(outcome)) {
        record.merged.push_back(m.id);
        system::log_line("mission", fmt::format("merge line: {} merged", m.id));
      } else {
        // Every outcome but a merge lands here, including checks that still run, which is the
        // reason left standing when none of the cases below matches.
        failed.push_back(&m);
        std::string why = "checks still run";
        if (const auto* n = std::get_if<mission::NotMerged>(&outcome)) {
          why = n->text;
          // Only the first refusal's sentence is kept, while each clash is added to `conflicts`
          // and the first one also fills `conflict`.
          if (!record.refused) record.refused = n->text;
        } else if (std::holds_alternative<mission::Clashes>(outcome)) {
          why = "it clashes with its base";
          record.conflicts.push_back(m.id);
          if (!record.conflict) record.conflict = m.id;
        } else if (const auto* check = std::get_if<mission::MergedCheckFailed>(&outcome)) {
          why = "the merged tree failed its check";
          run.merged_check_failed.emplace_back(m.id, check->output);
        }
        system::log_line("mission",
                         fmt::format("merge line: {} did not merge ({}); the missions behind it go on", m.id, why));
      }
      // A failed merged-tree check goes back to its agent once the line has run.
      if (std::holds_alternative<mission::MergedCheckFailed>(outcome)) continue;
      if (auto words = merge::merge_outcome_words(hub, m.id, outcome)) run.words.emplace_back(m.id, std::move(*words));
    }
  }

  // The line is read again to see who still stands in it, but the ids are listed from `lines` to
  // keep merge order. With 3, 5 and 8 in one line and only 5 gone from it, `waiting` is 3, 8. A
  // mission that joined during the run is not listed.
  std::set<std::int64_t> still;
  for (const auto& m : missions_in_line(hub.hub_folder)) still.insert(m.id);
  for (const auto& [base, line] : lines)
    for (const auto& m : line)
      if (still.contains(m.id)) record.waiting.push_back(m.id);
  return run;
}

MergeLineRun merge_line_and_send_back(const mission::Hub& hub) {
  MergeLineRun run = run_merge_line(hub);
  // Takes the list and leaves it empty in `run`, so a returned run never shows a mission as still
  // to be sent back. A send-back that yields no outcome adds nothing to `sent_back`.
  const auto failed = std::exchange(run.merged_check_failed, {});
  const auto services = merge::default_ladder_services();
  for (const auto& [id, text] : failed)
    if (auto outcome = merge::send_back_mission(hub, id, merge::MergedByHandCheckFailed{text}, services))
      run.sent_back.emplace_back(id, std::move(*outcome));
  return run;
}

shell::CommandResult merge_line(const std::string& project) {
  auto hub = checked_project_folder(project);
  if (!hub) return std::unexpected(hub.error());
  MergeLineRun run = merge_line_and_send_back(*hub);
  // Agents hear of it only now, after the whole line and its send-backs. Of the send-back
  // outcomes, only `SentBack` carries words to pass on.
  for (const auto& [id, words] : run.words) tell_mission_agent(hub->hub_folder, id, words);
  for (const auto& [id, outcome] : run.sent_back)
    if (const auto* sent = std::get_if<merge::SentBack>(&outcome)) tell_mission_agent(hub->hub_folder, id, sent->words);
  (void)merge::sweep_mission_leftovers(*hub);

  // A refused mission does not fail this command, unlike in `merge_mission`; its sentence travels
  // in the answer. If 3 merges and 5 clashes and stays in line, the answer has merged [3],
  // conflict 5, refused null, conflicts [5] and waiting [5].
  const MergeLineRecord& record = run.record;
  Json answer = Json::object();
  answer["merged"] = record.merged;
  answer["conflict"] = record.conflict ? Json(*record.conflict) : Json(nullptr);
  answer["refused"] = record.refused ? Json(*record.refused) : Json(nullptr);
  answer["conflicts"] = record.conflicts;
  answer["waiting"] = record.waiting;
  return answer;
}

}  // namespace bm::app::bodies
