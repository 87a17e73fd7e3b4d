/*
 * Ends the sessions of a mission and gives up its worktree. Ending covers sessions found in the
 * folder first and then the mission's own, if that was not among them. Giving up the worktree
 * tries the pool first, then git, then plain deletion; each step is reached only when the one
 * before it did not apply or failed.
 */
#include "mission/worktrees/worktree_release.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>

#include "agent/session_record.h"
#include "git/output.h"
#include "git/runner.h"
#include "git/submodules.h"
#include "git/worktree_pool.h"
#include "project/folder_sessions.h"
#include "system/log.h"

namespace bm::mission {

namespace fs = std::filesystem;

void end_mission_sessions(const Hub& hub, std::int64_t mission, const std::optional<std::string>& agent,
                          const std::optional<fs::path>& folder, std::string_view reason) {
  fs::path data = hub_data_folder(hub.hub_folder);
  std::vector<std::string> closed;
  // A mission that ran in the project's main folder has just its own session closed, so others
  // working there go on.
  if (folder && !git::paths_match(*folder, hub.project_folder)) {
    closed = project::end_folder_sessions(data, *folder);
    system::log_line("mission", fmt::format("{} ({}): ended {} session(s) in {}", mission, reason, closed.size(),
                                            git::plain_path_string(*folder)));
  }
  if (!agent || agent->empty() || std::find(closed.begin(), closed.end(), *agent) != closed.end()) return;
  // Text that is not a session id is never passed to close_session; it is logged as not ended.
  bool ended = agent::is_session_id(*agent) && project::close_session(data, *agent).has_value();
  system::log_line("mission", fmt::format("{} ({}): mission session {} {}", mission, reason, *agent,
                                          ended ? "ended" : "not ended"));
}

void remove_mission_worktree(const Hub& hub, std::int64_t mission, const fs::path& folder) {
  std::string plain = git::plain_path_string(folder);
  // A slot that cannot be parked falls through and is removed like any other worktree.
  if (git::is_pool_slot_path(plain) && git::park_slot(plain)) {
    system::log_line("worktree", fmt::format("mission {} pool slot {} parked", mission, plain));
    git::prune_idle_slots(hub.project_folder, hub.worktree_folder, git::kIdleSlotsKept);
    return;
  }
  auto removed = git::run_git({"worktree", "remove", "--force", plain}, hub.project_folder);
  if (!removed.ok) {
    system::log_line("worktree", fmt::format("mission {}: git did not remove {} ({}); deleting the folder", mission,
                                             plain, removed.stderr_text));
    std::error_code error;
    fs::remove_all(plain, error);
    // git keeps a record of the folder it did not remove; prune drops it once the folder is
    // missing.
    git::run_git({"worktree", "prune"}, hub.project_folder);
  }
  system::log_line("worktree", fmt::format("mission {} worktree {} removed", mission, plain));
}

}  // namespace bm::mission
