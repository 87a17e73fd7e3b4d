/*
 * Clears up after a mission by first settling which folder its branch is checked out in, since the
 * saved path may be out of date. That answer picks one of three endings: a shared checkout keeps
 * its folder, a vanished one is pruned, and any other has its sessions and processes stopped
 * before it is handed to remove_mission_worktree.
 */
#include "mission/worktrees/retire_worktree.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "git/output.h"
#include "git/runner.h"
#include "git/submodules.h"
#include "git/worktree_lookup.h"
#include "git/worktree_pool.h"
#include "git/worktree_processes.h"
#include "hub/mission_files.h"
#include "mission/worktrees/worktree_release.h"
#include "project/folder_sessions.h"
#include "system/log.h"

namespace bm::mission {

namespace fs = std::filesystem;

namespace {

constexpr auto kProcessGrace = std::chrono::milliseconds(1500);

struct Checkout {
  fs::path folder;
  // True when the folder was matched by its branch; false when it was merely worked out from the
  // saved path.
  bool confirmed = false;
};

Checkout find_checkout(const Hub& hub, const fs::path& saved, std::string_view branch) {
  std::error_code error;
  // A pool slot is taken at its saved path only while it still has this branch, because a slot can
  // be reused for another mission.
  if (git::is_pool_slot_path(git::plain_path_string(saved)) && fs::is_directory(saved, error) && !branch.empty() &&
      git::pool_slot_branch(saved) == branch)
    return {saved, true};
  if (auto found = git::find_worktree_by_branch(hub.project_folder, branch)) return {found->folder, true};
  return {git::worktree_for_folder(hub.project_folder, saved), false};
}

// None when the record can't be read; the sessions are then ended without a known agent.
std::optional<std::string> mission_agent(const Hub& hub, std::int64_t mission) {
  auto record = hub::read_mission_file(hub.hub_folder, mission);
  if (!record) return std::nullopt;
  return record->agent;
}

// Paths equal component by component, without resolving links.
bool same_components(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path.lexically_normal())
      if (!part.empty()) out.push_back(part.string());
    return out;
  };
  return parts(a) == parts(b);
}

}  // namespace

void retire_mission_worktree(const Hub& hub, std::int64_t mission, const fs::path& saved_folder,
                             std::string_view branch, const fs::path& project_folder) {
  Checkout checkout = find_checkout(hub, saved_folder, branch);
  // Must come before any step that stops processes or removes files, as others may be working in
  // the project's checkout. No folder is passed on here, just the mission.
  if (git::paths_match(checkout.folder, project_folder) || git::paths_match(checkout.folder, hub.project_folder)) {
    end_mission_sessions(hub, mission, mission_agent(hub, mission), std::nullopt, "retired in shared checkout");
    return;
  }
  std::error_code error;
  // A checkout found by its branch skips this test and takes the normal removal below.
  if (!checkout.confirmed && !fs::exists(checkout.folder, error)) {
    end_mission_sessions(hub, mission, mission_agent(hub, mission), checkout.folder, "retired after folder removed");
    git::stop_worktree_processes(checkout.folder, "its worktree is already gone", kProcessGrace);
    git::run_git({"worktree", "prune"}, hub.project_folder);
    system::log_line("worktree", fmt::format("mission {}: {} is already gone; pruned git's record of it", mission,
                                             git::plain_path_string(checkout.folder)));
    return;
  }
  if (!same_components(checkout.folder, saved_folder))
    system::log_line("worktree", fmt::format("mission {} checkout is {} (saved as {})", mission,
                                             git::plain_path_string(checkout.folder),
                                             git::plain_path_string(saved_folder)));
  // Sessions and processes end first, so nothing is still running in the folder when it is
  // removed.
  project::end_folder_sessions(hub_data_folder(hub.hub_folder), checkout.folder);
  git::stop_worktree_processes(checkout.folder, "its worktree is deleted", kProcessGrace);
  remove_mission_worktree(hub, mission, checkout.folder);
}

}  // namespace bm::mission
