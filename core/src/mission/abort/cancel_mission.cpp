/*
 * Cancels missions while keeping their issues. drop_mission_of_closed_issue adds its own
 * conditions, then goes through cancel_mission_keeping_tickets, which clears the checkout, sees to
 * the ticket and removes the mission. The refusals all come before the first removal, so an error
 * return means this code has taken nothing away.
 */
#include "mission/abort/cancel_mission.h"

#include <fmt/format.h>

#include "git/ref_keys.h"
#include "git/runner.h"
#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_issue_sync.h"
#include "mission/abort/remove_mission.h"
#include "mission/worktrees/retire_worktree.h"
#include "system/log.h"

namespace bm::mission {

void remove_mission_checkout(const Hub& hub, const hub::Mission& mission) {
  // The worktree goes before the branch, because git refuses to delete a branch that is still
  // checked out in a worktree.
  if (mission.directory)
    retire_mission_worktree(hub, mission.id, *mission.directory, mission.branch.value_or(""), hub.project_folder);
  if (!mission.branch) return;
  const std::string& branch = *mission.branch;
  if (mission.base_branch == branch) return;
  if (!git::local_branch_exists(hub.project_folder, branch)) return;
  // -D deletes the branch even when its commits are merged nowhere. A failure is only logged, so
  // the caller carries on.
  auto deleted = git::run_git({"branch", "-D", branch}, hub.project_folder);
  std::string outcome = deleted.ok ? std::string("deleted") : fmt::format("not deleted: {}", deleted.stderr_text);
  system::log_line("worktree", fmt::format("mission {} branch {} {}", mission.id, branch, outcome));
}

std::expected<void, std::string> cancel_mission_keeping_tickets(const Hub& hub, std::int64_t id) {
  auto mission = hub::read_mission_file(hub.hub_folder, id);
  if (!mission) return std::unexpected(fmt::format("There is no mission {}.", id));
  if (mission->status == "merged") return std::unexpected(fmt::format("Mission {} is merged; it cannot be cancelled.", id));
  remove_mission_checkout(hub, *mission);
  bool has_ticket = false;
  for (const auto& issue : hub::read_issue_records(hub.hub_folder))
    if (issue.mission == id) has_ticket = true;
  // Called only when no issue record names this mission. The result is dropped on purpose: a
  // failure here does not stop the cancelling.
  if (!has_ticket) (void)hub::keep_issue_in_step(hub.hub_folder, *mission);
  // Past the checkout nothing fails any more: what could not be removed is logged.
  if (auto removed = remove_mission_keep_issues(hub.hub_folder, id); !removed)
    system::log_line("mission", fmt::format("{} not wholly removed: {}", id, removed.error()));
  system::log_line("mission", fmt::format("{} cancelled (its tickets kept)", id));
  return {};
}

std::expected<std::string, std::string> drop_mission_of_closed_issue(const Hub& hub, std::int64_t number) {
  auto issue = hub::read_hub_issue(hub.hub_folder, number);
  if (!issue) return std::unexpected(fmt::format("There is no issue #{}.", number));
  if (issue->status != "done")
    return std::unexpected(fmt::format("Issue #{} is {}, not done; its mission goes on.", number, issue->status));
  // Having nothing to cancel is a normal answer, not an error.
  if (!issue->mission) return fmt::format("Issue #{} has no mission to cancel.", number);
  const std::int64_t id = *issue->mission;
  auto mission = hub::read_mission_file(hub.hub_folder, id);
  if (!mission) return std::unexpected(fmt::format("There is no mission {}.", id));
  // Once the mission has left planning, closing its issue no longer takes it away.
  if (mission->status != "planning")
    return std::unexpected(
        fmt::format("Mission {} is {}; only a mission still planning goes with its closed issue.", id, mission->status));
  if (auto cancelled = cancel_mission_keeping_tickets(hub, id); !cancelled) return std::unexpected(cancelled.error());
  system::log_line("mission", fmt::format("{} dropped: its issue #{} was closed", id, number));
  return fmt::format("Its mission {} had not begun the work and was cancelled.", id);
}

}  // namespace bm::mission
