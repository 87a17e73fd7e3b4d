/*
 * Publishing runs in one order: leftover work is committed, the branch is pushed, a pull request
 * is opened or reused if the mode asks for it, and only then is the worktree retired and the
 * record saved as merged. A failure in the earlier steps returns before the worktree is touched.
 * The mission is passed by reference and gathers its changes in memory until the single save near
 * the end.
 */
#include "mission/publish/publish_flow.h"

#include <fmt/format.h>

#include "git/output.h"
#include "git/runner.h"
#include "hub/hub_paths.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/after_merge/mission_end.h"
#include "mission/merging/commit_subjects.h"
#include "mission/merging/left_work_commit.h"
#include "mission/merging/merge_deferral.h"
#include "mission/merging/merge_mission.h"
#include "mission/publish/publish_branch.h"
#include "mission/publish/pull_request.h"
#include "mission/worktrees/retire_worktree.h"
#include "project/mission_holders.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"

namespace bm::mission {

namespace fs = std::filesystem;

FinishMode finish_mode(const Hub& hub) {
  auto text = system::posix::read_file(hub.hub_folder / hub::kFinishFile);
  // A hub whose file is missing or unreadable merges locally, so publishing has to be chosen
  // explicitly.
  if (!text) return FinishMode::merge_locally;
  std::string_view mode = system::trim(*text);
  if (mode == "push") return FinishMode::push;
  // The match is exact and case-sensitive: "pr\n" is trimmed and accepted, while "PR" falls
  // through to a local merge.
  if (mode == "pr") return FinishMode::pull_request;
  return FinishMode::merge_locally;
}

[[nodiscard]] std::expected<hub::Mission, std::string> load_mission(const Hub& hub, std::int64_t id) {
  if (auto mission = hub::read_mission_file(hub.hub_folder, id)) return std::move(*mission);
  return std::unexpected(fmt::format("There is no mission {}.", id));
}

[[nodiscard]] std::expected<std::string, std::string> publish_mission(const Hub& hub, hub::Mission& mission, FinishMode mode,
                                                        const std::string& branch, const std::string& target,
                                                        const fs::path& worktree) {
  // This must come before the push, which would otherwise leave uncommitted work behind in a
  // worktree about to be retired.
  if (auto committed = commit_remaining_work(hub, mission, worktree); !committed)
    return std::unexpected(settle_git_failure(hub, mission, committed.error()).text);
  if (auto pushed = push_mission_branch(branch, target, worktree); !pushed)
    return std::unexpected(block_merge(hub, mission, pushed.error()).text);

  if (mode == FinishMode::pull_request) {
    std::string suggested = merge_commit_message(hub::issue_ticket_key(hub.hub_folder, mission.id), mission.id,
                                                 recent_commit_subjects(mission, worktree, "HEAD"));
    PullRequestText text = pull_request_text(mission, suggested);
    auto address = open_pull_request(branch, target, text.title, text.body, worktree);
    if (!address) return std::unexpected(block_merge(hub, mission, address.error()).text);
    mission.extra.set("pullRequest", *address);
  }

  // Read while the worktree still exists, because the command runs inside it.
  std::string head = git::first_line(git::run_git({"rev-parse", "HEAD"}, worktree).stdout_text);
  // Held until the function returns, so it covers both the retirement and the save.
  project::HeldMission hold(mission.id, mission.directory.value_or(worktree.string()));
  // The claim comes before the retirement; if it fails, the worktree is left in place.
  if (auto claimed = hub::claim_mission_cleanup(hub.hub_folder, mission); !claimed) return std::unexpected(claimed.error());
  retire_mission_worktree(hub, mission.id, worktree, branch, hub.project_folder);

  bool as_pr = mode == FinishMode::pull_request;
  mission.extra.set("finishedAs", as_pr ? "pr" : "push");
  for (std::string_view key : {"cleanupPid", "cleanupAt", "mergedCommit"}) mission.extra.remove(key);
  mission.status = "merged";
  mission.conflict.reset();
  mission.blocked.reset();
  // A clone is saved and the stored result copied back, so the caller continues with the record as
  // saved.
  auto saved = hub::save_mission(hub.hub_folder, hub::clone_mission(mission));
  if (!saved) return std::unexpected(saved.error());
  mission = *saved;
  record_mission_end(hub, mission, false);
  system::log_line("mission",
                   fmt::format("{} finished as a {}", mission.id, as_pr ? "pull request" : "pushed branch"));
  return head;
}

}  // namespace bm::mission
