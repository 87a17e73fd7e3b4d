#include "bodies/mission_merge.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>


#include "bodies/mission_list.h"
#include "bodies/mission_services.h"
#include "git/runner.h"
#include "hub/mission_files.h"
#include "mission/merge_mission.h"
#include "mission/mission_line.h"
#include "system/log.h"
#include "wire/sort_orders.h"

namespace bm::app::bodies {

shell::CommandResult merge_mission(const std::string& project, std::int64_t id) {
  auto hub = checked_project_folder(project);
  if (!hub) return std::unexpected(hub.error());
  mission::MergeOutcome outcome = mission::merge_one_mission(*hub, id, {});
  // A refusal is the command's failure; clashes, running checks and a failed merged-tree
  // check are outcomes the engine already wrote on the mission.
  if (const auto* refused = std::get_if<mission::NotMerged>(&outcome)) return std::unexpected(refused->text);
  notify_missions_changed(project, {"missions", "worktrees"});
  return mission_list(hub->hub_folder);
}

namespace {

std::vector<mission::Mission> missions_in_line(const std::filesystem::path& hub_folder) {
  std::vector<mission::Mission> out;
  for (const auto& summary : hub::read_missions(hub_folder))
    if (auto m = hub::read_mission_file(hub_folder, summary->id); m && mission::mission_in_merge_line(*m))
      out.push_back(std::move(*m));
  return out;
}

// Whether the branch holds every commit of the other branch.
bool holds_work_of(const std::filesystem::path& project, const std::string& branch, const std::string& other) {
  return git::run_git({"merge-base", "--is-ancestor", "refs/heads/" + other, "refs/heads/" + branch}, project).ok;
}

}  // namespace

shell::CommandResult merge_line(const std::string& project) {
  auto hub = checked_project_folder(project);
  if (!hub) return std::unexpected(hub.error());

  // Lines by base folder and base branch, each in merge-line order.
  std::map<std::pair<std::string, std::string>, std::vector<mission::Mission>> lines;
  for (auto& m : missions_in_line(hub->hub_folder))
    lines[{m.base_directory.value_or(""), m.base_branch.value_or("")}].push_back(std::move(m));

  std::vector<std::int64_t> merged, conflicts;
  std::optional<std::int64_t> conflict;
  std::optional<std::string> refused;
  for (auto& [base, line] : lines) {
    std::stable_sort(line.begin(), line.end(), [](const mission::Mission& a, const mission::Mission& b) {
      return wire::merge_line_order({a.id, a.lined, a.updated}, {b.id, b.lined, b.updated});
    });
    std::vector<const mission::Mission*> failed;
    for (const auto& m : line) {
      auto holder = std::find_if(failed.begin(), failed.end(), [&](const mission::Mission* f) {
        return f->branch && *f->branch != *m.branch && holds_work_of(hub->project_folder, *m.branch, *f->branch);
      });
      if (holder != failed.end()) {
        system::log_line("mission", fmt::format("merge line: {} waits: its branch holds the work of mission {}, which "
                                                "did not merge",
                                                m.id, (*holder)->id));
        failed.push_back(&m);
        continue;
      }
      mission::MergeOutcome outcome = mission::merge_one_mission(*hub, m.id, {});
      if (std::holds_alternative<mission::Merged>(outcome)) {
        merged.push_back(m.id);
        system::log_line("mission", fmt::format("merge line: {} merged", m.id));
        continue;
      }
      failed.push_back(&m);
      std::string why = "checks still run";
      if (const auto* n = std::get_if<mission::NotMerged>(&outcome)) {
        why = n->text;
        if (!refused) refused = n->text;
      } else if (std::holds_alternative<mission::Clashes>(outcome)) {
        why = "it clashes with its base";
        conflicts.push_back(m.id);
        if (!conflict) conflict = m.id;
      } else if (std::holds_alternative<mission::MergedCheckFailed>(outcome)) {
        why = "the merged tree failed its check";
      }
      system::log_line("mission",
                       fmt::format("merge line: {} did not merge ({}); the missions behind it go on", m.id, why));
    }
  }

  std::set<std::int64_t> still;
  for (const auto& m : missions_in_line(hub->hub_folder)) still.insert(m.id);
  std::vector<std::int64_t> waiting;
  for (const auto& [base, line] : lines)
    for (const auto& m : line)
      if (still.contains(m.id)) waiting.push_back(m.id);
  Json answer = Json::object();
  answer["merged"] = merged;
  answer["conflict"] = conflict ? Json(*conflict) : Json(nullptr);
  answer["refused"] = refused ? Json(*refused) : Json(nullptr);
  answer["conflicts"] = conflicts;
  answer["waiting"] = waiting;
  return answer;
}

}  // namespace bm::app::bodies
