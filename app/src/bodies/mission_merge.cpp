#include "bodies/mission_merge.h"

#include "bodies/mission_list.h"
#include "bodies/mission_services.h"
#include "mission/merge_mission.h"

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

}  // namespace bm::app::bodies
