/*
 * Carries out a start command by either launching the mission or leaving it queued.
 * `start_mission` asks the gate first, then claims the start, launches, and starts the agent
 * session, holding the claim until that last step has been tried. Being queued, or finding the
 * mission already being started, is not an error: the answer is the mission list in those cases
 * too.
 */
#include "bodies/mission_start.h"

#include <filesystem>
#include <fmt/format.h>

#include "bodies/mission_list.h"
#include "bodies/mission_services.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "hub/wait_reason.h"
#include "mission/launch/launch_mission.h"
#include "mission/launch/start_claim.h"
#include "system/log.h"

namespace bm::app::bodies {

namespace {

// Queues the mission with the gate's reason. False when the mission could not be read
// again, in which case the launch goes ahead and reports the problem.
[[nodiscard]] std::expected<bool, std::string> queue_for_user(const std::string& project, const mission::Hub& hub, std::int64_t id,
                                                const StartWait& wait) {
  // Works on a fresh read, so that changes saved since the caller's read are not overwritten with
  // older values.
  auto again = hub::read_mission_file(hub.hub_folder, id);
  if (!again) return false;
  again->queued = true;
  again->extra.set("byUser", true);
  // Despite its name, this takes the "place" reason as well as "memory".
  hub::set_memory_wait(*again, wait.reason, wait.detail);
  if (auto saved = hub::save_mission(hub.hub_folder, std::move(*again)); !saved)
    return std::unexpected(saved.error());
  notify_missions_changed(project, {"missions"});
  system::log_line("memory", fmt::format("mission {} in {} stays queued for {}: {}", id, project, wait.reason,
                                         hub::wait_detail_text(wait.detail)));
  return true;
}

}  // namespace

shell::CommandResult start_mission(const std::string& project, std::int64_t id) {
  auto hub = checked_project_folder(project);
  if (!hub) return std::unexpected(hub.error());

  auto stored = hub::read_mission_file(hub->hub_folder, id);
  std::error_code ec;
  // A mission whose worktree is already there starts without asking the gate.
  bool has_worktree = stored && stored->directory && std::filesystem::is_directory(*stored->directory, ec);
  // An unreadable mission skips the gate and goes on to the launch. So does one that the gate
  // admits, or one that `queue_for_user` could not read again.
  if (stored && !has_worktree) {
    if (auto wait = start_wait_reason(project, *hub, true, id)) {
      auto queued = queue_for_user(project, *hub, id, *wait);
      if (!queued) return std::unexpected(queued.error());
      if (*queued) return mission_list(hub->hub_folder);
    }
  }

  // The claim keeps two starts of one mission apart. Every way out after this must release it.
  auto claim = mission::claim_start(hub->hub_folder, id);
  if (!claim) {
    system::log_line("mission", fmt::format("{} is already being started", id));
    return mission_list(hub->hub_folder);
  }
  auto launched = mission::launch_mission_on_agent_path(*hub, id, actor_name());
  if (!launched) {
    mission::release_start(*claim);
    // The launch can find the mission busy despite the claim. That case is told apart only by how
    // the error text begins, so the prefix and the message must stay in step.
    if (launched.error().starts_with(mission::kLaunchBusyPrefix)) {
      system::log_line("mission", fmt::format("{} is already being started", id));
      return mission_list(hub->hub_folder);
    }
    return std::unexpected(launched.error());
  }
  // The window hears of the new worktree before the session starts, which may take a while. The
  // session id is not needed: without a session the launch still stands.
  notify_missions_changed(project, {"missions", "worktrees"});
  (void)start_mission_session(launched->second);
  mission::release_start(*claim);
  return mission_list(hub->hub_folder);
}

}  // namespace bm::app::bodies
