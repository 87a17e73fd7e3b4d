/*
 * Carries a merge that has already landed in git through to a finished mission.
 * settle_landed_merge takes over the merge lock and the worktree hold, reads the changed files,
 * saves a claim with the merged commit on the mission record, and only then lets the worktree and
 * branch be removed. The mission is marked merged after the clean-up has run or been handed on,
 * and the follow-up work starts from the saved record. keep_merge_commit writes the same claim
 * earlier; its hold can travel inside LandedMerge so that settling goes on under it.
 */
#include "mission/after_merge/after_merge_claim.h"

#include <filesystem>
#include <fmt/format.h>

#include <functional>
#include <memory>
#include <optional>
#include <pthread.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "git/output.h"
#include "git/protected.h"
#include "git/runner.h"
#include "hub/mission_save.h"
#include "mission/after_merge/after_merge_queue.h"
#include "mission/after_merge/mission_end.h"
#include "mission/launch/run_marks.h"
#include "mission/merging/merge_services.h"
#include "system/log.h"

namespace bm::mission {
namespace {

constexpr std::string_view kTag = "mission";

}  // namespace

WorktreeHold hold_mission_worktree(const hub::Mission& mission) {
  // A mission without a directory is held under an empty path, so the caller gets a non-null hold
  // either way.
  return std::make_unique<project::HeldMission>(mission.id, mission.directory.value_or(""));
}

WorktreeHold keep_merge_commit(const Hub& hub, hub::Mission& mission, const std::string& merged) {
  // The hold comes before the save, so the claim is never on disk while this process does not yet
  // hold the worktree.
  WorktreeHold hold = hold_mission_worktree(mission);
  mission.extra.set("mergedCommit", merged);
  if (auto claimed = hub::claim_mission_cleanup(hub.hub_folder, mission); !claimed)
    system::log_line(kTag, fmt::format("{} merge commit not kept before its merged-tree check: {}", mission.id,
                                       claimed.error()));
  return hold;
}

std::vector<std::string> merge_changed_files(const std::filesystem::path& base, const std::string& merged) {
  // `merged^1` is the commit the base stood on before the merge, so the diff names what the
  // mission brought in. The exit state is not looked at: the list is whatever git printed, without
  // blank lines.
  return git::nonempty_trimmed_lines(git::run_git({"diff", "--name-only", merged + "^1", merged}, base).stdout_text);
}

void clean_up_merged_worktree(const CleanupJob& job) {
  // The worktree goes before the branch, because git refuses to delete a branch that a worktree
  // still has checked out.
  if (auto retire = merge_services().retire_mission_worktree)
    retire(job.hub, job.mission_id, job.worktree, job.branch, job.base);
  else
    system::log_line("worktree", fmt::format("mission {} worktree {} kept: nothing retires worktrees here",
                                             job.mission_id, job.worktree.string()));
  if (!job.branch) return;
  // -D skips git's own merged check, which looks at the upstream or HEAD and not at the base this
  // mission went into. A refusal is only logged.
  git::GitOutput deleted = git::run_git({"branch", "-D", *job.branch}, job.hub.project_folder);
  if (!deleted.ok)
    system::log_line("worktree", fmt::format("mission {}: branch {} was not deleted: {}", job.mission_id, *job.branch,
                                             deleted.stderr_text));
}

MergeOutcome settle_landed_merge(const Hub& hub, hub::Mission mission, LandedMerge landed,
                                 const std::function<void()>& after_merge) {
  // One copy serves the whole settling, so a service tested for here is the one called later.
  const MergeServices services = merge_services();
  // Kept apart because the mission itself is moved into the final save below.
  const std::int64_t id = mission.id;
  system::log_line(kTag, fmt::format("{} merged into '{}' as {} '{}'", id, landed.base_branch,
                                     landed.merged.substr(0, 8), landed.message));
  std::vector<std::string> changed = merge_changed_files(landed.base, landed.merged);
  // From here on other merges can go ahead while this one runs its callback, pushes and cleans up.
  landed.lock.reset();
  if (after_merge) after_merge();

  // This flag decides two things: the app starts its push before the claim and syncs on a separate
  // thread, while any other process pushes after the claim and syncs before returning.
  const bool app_process = hub.background_push;
  if (app_process && services.publish_in_background) services.publish_in_background(landed.base_branch, landed.base);
  // A hold from the merged-tree check is carried on, so the worktree is not let go between the
  // check and the clean-up.
  WorktreeHold hold = landed.hold ? std::move(landed.hold) : hold_mission_worktree(mission);
  mission.extra.set("mergedCommit", landed.merged);
  // The claim must be on disk before anything is removed. If it fails, the worktree and branch are
  // still there and the mission is not marked merged, though the commit stays in the base.
  if (auto claimed = hub::claim_mission_cleanup(hub.hub_folder, mission); !claimed) return NotMerged{claimed.error()};
  system::log_line("worktree", fmt::format("mission {} worktree cleanup started", id));
  if (!app_process && services.push_work_branch) services.push_work_branch(landed.base_branch, landed.base);

  // The job owns copies of all it needs, since it may run after this function has returned and the
  // mission has been moved away.
  CleanupJob job{hub, mission.directory ? std::filesystem::path(*mission.directory) : std::filesystem::path(),
                 mission.branch, landed.base, id};
  std::optional<std::string> session;
  std::filesystem::path data = hub_data_folder(hub.hub_folder);
  if (mission.agent && services.folder_sessions && services.run_after_agent_turn)
    session = services.folder_sessions(data, *mission.agent, hub.hub_folder);
  if (session) {
    // With a session found, the clean-up is left to this service alone; its answer only decides
    // whether the wait is logged.
    bool waits = services.run_after_agent_turn(data, *session,
                                               fmt::format("mission {} worktree cleanup after its merge", id),
                                               [job] { clean_up_merged_worktree(job); });
    if (waits)
      system::log_line("worktree", fmt::format("mission {} merged: its folder and branch go once agent session {} ends "
                                               "its turn",
                                               id, *session));
  } else if (mission.directory) {
    // Reached only without a session. A mission that has no directory skips the whole clean-up,
    // the branch deletion included.
    clean_up_merged_worktree(job);
  }

  // The claim fields leave in the same save that sets the status, so the record goes from claimed
  // to merged in one step.
  for (const char* key : {"cleanupPid", "cleanupAt", "mergedCommit", "leftWork", "leftWorkAgedAt"})
    mission.extra.remove(key);
  mission.status = "merged";
  mission.conflict.reset();
  mission.blocked.reset();
  clear_run_marks(mission);
  auto saved = hub::save_mission(hub.hub_folder, std::move(mission));
  // Let go after the save whether or not it worked; a failed save then skips all the follow-up
  // work.
  hold.reset();
  if (!saved) return NotMerged{saved.error()};

  record_mission_end(hub, *saved, true);
  if (services.sync_mission_documents) services.sync_mission_documents(hub, *saved, landed.merged);
  if (services.refresh_architecture_map) services.refresh_architecture_map(hub.hub_folder, landed.base);
  queue_after_merge(AfterMergeJob{landed.base_branch, landed.base, changed, hub.hub_folder,
                                                landed.ticket, id});
  if (services.hub_self_update_check) services.hub_self_update_check(hub.project_folder);
  // Syncing needs a base other than the main branch and a remote called origin; without either,
  // this step is skipped.
  if (services.continuous_sync_work_branch && !git::is_main_branch(landed.base_branch) &&
      git::run_git({"remote", "get-url", "origin"}, hub.project_folder).ok) {
    if (app_process) {
      // The detached thread outlives this call, so it gets its own copies of the service, the hub
      // and the branch name.
      std::thread([sync = services.continuous_sync_work_branch, hub, base_branch = landed.base_branch] {
        pthread_setname_np(pthread_self(), "post-merge-work-sync");
        sync(hub, hub.project_folder, base_branch);
      }).detach();
    } else {
      services.continuous_sync_work_branch(hub, hub.project_folder, landed.base_branch);
    }
  }
  return Merged{landed.merged};
}

}  // namespace bm::mission
