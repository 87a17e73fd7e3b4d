/*
 * Decides whether a merge that has just landed may stay on the base branch, by running the
 * repository's script on the merged tree. A pass, a signed skip or nothing to run returns none and
 * leaves the merge lock held. Otherwise the base is rolled back to `before` first, and only then
 * is the reason sorted: a rollback that did not work marks the mission stuck, an infrastructure
 * error defers the merge, and a real failure reopens the mission with the script's output.
 */
#include "mission/checks/merged_tree_check.h"

#include <fmt/format.h>
#include <optional>

#include "agent/stuck_mark.h"
#include "git/output.h"
#include "git/runner.h"
#include "git/submodule_safe.h"
#include "hub/issue_store.h"
#include "hub/mission_save.h"
#include "mission/checks/grade_setting.h"
#include "mission/checks/merged_tree_run.h"
#include "mission/checks/signed_markers.h"
#include "mission/merging/merge_deferral.h"
#include "mission/merging/merge_rollback.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::mission {
namespace {

constexpr std::string_view kTag = "mission";

std::string short8(const std::string& id) { return id.substr(0, 8); }

struct Attempt {
  std::string report;
  std::string head;
};

// HEAD is read back after the rollback, so the caller judges success by where the branch really
// stands and uses the report only for messages.
Attempt rollback_attempt(const std::filesystem::path& base, const std::string& before) {
  Attempt attempt;
  attempt.report = roll_back_merged_tree(base, before);
  attempt.head = git::first_line(git::run_git({"rev-parse", "HEAD"}, base));
  return attempt;
}

}  // namespace

std::optional<MergeOutcome> check_merged_tree(const Hub& hub, hub::Mission& mission, LandedMerge& landed,
                                              const std::string& before) {
  const std::int64_t id = mission.id;
  std::optional<Json> skip;
  // The value is copied because the removal below would leave the pointer dangling. The marker
  // leaves this record whether or not its signature verifies, so it can excuse one merge at most.
  if (const Json* value = mission.extra.find("skipMergedCheck")) skip = *value;
  mission.extra.remove("skipMergedCheck");
  if (skip_merged_check_signed(id, skip ? &*skip : nullptr)) {
    system::log_line(kTag, fmt::format("{} merged without the merged-tree check in '{}': it could not start {} times "
                                       "in a row",
                                       id, landed.base_branch, 3));
    return std::nullopt;
  }
  if (!grade_missions_on(hub_data_folder(hub.hub_folder))) return std::nullopt;

  std::error_code ec;
  if (!std::filesystem::is_regular_file(landed.base / ".brindlemor" / "merged-check.sh", ec)) return std::nullopt;
  // The hold stays in `landed` when the merge stands; a failed check lets go of it before the
  // rollback.
  landed.hold = keep_merge_commit(hub, mission, landed.merged);
  auto run = run_merged_tree_check(landed.base, before, *mission.branch, id, hub.merged_check_limit);
  if (!run) return std::nullopt;
  if (run->passed) {
    system::log_line(kTag, fmt::format("{} merged-tree check passed in '{}' ({:.1f}s)", id, landed.base_branch,
                                       run->seconds));
    return std::nullopt;
  }

  // These entries belong to the merge that is about to be undone, so they go before any of the
  // failing paths stores the mission.
  for (const char* key : {"mergedCommit", "cleanupPid", "cleanupAt"}) mission.extra.remove(key);
  landed.hold.reset();
  Attempt attempt = rollback_attempt(landed.base, before);
  // An empty `before` gives nothing to compare with, so neither the retry nor the error branch
  // below applies.
  if (!before.empty() && attempt.head != before) {
    system::log_line(kTag, fmt::format("{} rollback_merge in {} left HEAD at {} instead of {} ({}); aborting "
                                       "in-progress git ops and retrying once",
                                       id, landed.base.string(), short8(attempt.head), short8(before), attempt.report));
    // A half-done git operation in the checkout can block a rollback, so it is ended before the
    // single retry.
    git::abort_stale_git_operation(landed.base, "abort in-progress git op before retrying rollback");
    attempt = rollback_attempt(landed.base, before);
  }

  // This case comes before the infrastructure and failure cases because the base branch does not
  // stand where it should, whatever the script said. The mission keeps its `finished` value here
  // and is marked stuck with the details.
  if (!before.empty() && attempt.head != before) {
    std::string message = fmt::format(
        "Failed to roll back base folder {} from {} (current HEAD {}) to {} after failed merged-tree check ({}).",
        landed.base.string(), short8(landed.merged), short8(attempt.head), short8(before), attempt.report);
    system::log_line(kTag, fmt::format("{} ERROR: {}", id, message));
    std::string label = hub::issue_ticket_key(hub.hub_folder, id).value_or(fmt::format("#{}", id));
    mission.blocked = message;
    agent::mark_mission_stuck(
        hub.hub_folder, mission, "rollback-failed",
        fmt::format(fmt::runtime(system::ui_is_korean() ? "{}: 병합 롤백에 실패해 기본 브랜치가 되돌려지지 않았습니다"
                                                        : "{}: failed to roll back base branch after merged-tree check "
                                                          "failed"),
                    label),
        message);
    auto saved = hub::save_mission(hub.hub_folder, mission);
    // The lock is let go after the save, so whoever takes it next finds the mission's new state
    // stored.
    landed.lock.reset();
    if (!saved) return NotMerged{saved.error()};
    mission = std::move(*saved);
    return NotMerged{message};
  }

  // A script that could not start or ran out of time says nothing about the code, so the mission
  // is not reopened; the merge is deferred with the reason.
  if (run->infra) {
    system::log_line(kTag, fmt::format("{} merged-tree check hit an infrastructure error in '{}' ({:.1f}s); rolled "
                                       "back {} to {} ({}): {}",
                                       id, landed.base_branch, run->seconds, landed.base.string(), short8(before),
                                       short8(landed.merged), *run->infra));
    landed.lock.reset();
    return defer_merge(hub, mission, "infra", *run->infra);
  }
  std::string output = git::trim_text(run->output);
  system::log_line(kTag, fmt::format("{} merged-tree check failed in '{}' ({:.1f}s); rolled back {} to {} ({}): {}", id,
                                     landed.base_branch, run->seconds, landed.base.string(), short8(before),
                                     short8(landed.merged), git::first_line(output)));
  mission.finished.reset();
  mission.graded = false;
  // `blocked` needs a text, so silent scripts get a fixed sentence, while the returned outcome
  // carries the empty output as it is.
  mission.blocked = output.empty() ? std::string("Merged-tree check failed.") : output;
  mission.extra.remove("leftWork");
  mission.extra.remove("leftWorkAgedAt");
  mission.extra.set("mergedCheckFailed", true);
  auto saved = hub::save_mission(hub.hub_folder, mission);
  landed.lock.reset();
  if (!saved) return NotMerged{saved.error()};
  // The caller's record is replaced by the one the save handed back, so both agree from here on.
  mission = std::move(*saved);
  return MergedCheckFailed{output};
}

}  // namespace bm::mission
