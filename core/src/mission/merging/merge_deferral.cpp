/*
 * Writes a merge that did not happen onto the mission, either as a deferral or as a block.
 * settle_git_failure picks between the two for a git failure; note_hook_refusal is a block that
 * also keeps the hook's text. Each path changes the caller's mission first, then saves it, and
 * takes over the saved record when the save succeeds.
 */
#include "mission/merging/merge_deferral.h"

#include <fmt/format.h>

#include "git/output.h"
#include "hub/mission_save.h"
#include "reliability/duration_text.h"
#include "system/language.h"
#include "system/log.h"

namespace bm::mission {
namespace {

constexpr std::string_view kTag = "mission";

// A missing or non-integer count reads as 0, which block_retry_seconds raises to 1.
std::int64_t blocked_tries_of(const hub::Mission& mission) {
  const Json* tries = mission.extra.find("blockedTries");
  return tries && tries->is_number_integer() ? tries->get<std::int64_t>() : 0;
}

}  // namespace

std::uint64_t block_retry_seconds(std::int64_t tries) {
  if (tries < 1) tries = 1;
  // Tries 1 to 4 give 20, 40, 80 and 160 seconds. Both bounds are applied before the shift, which
  // keeps it between 0 and 3.
  if (tries > 4) return 180;
  return 20u << (tries - 1);
}

NotMerged defer_merge(const Hub& hub, hub::Mission& mission, std::string_view kind, std::string_view why) {
  Json reason = Json::object();
  reason["kind"] = std::string(kind);
  reason["why"] = std::string(why);
  mission.extra.set("deferKind", std::move(reason));
  // A failed save is logged and the same sentence returned, unlike in the blocking functions,
  // which return the save's error.
  auto saved = hub::save_mission(hub.hub_folder, mission);
  if (saved)
    mission = std::move(*saved);
  else
    system::log_line(kTag, fmt::format("{} deferral reason not kept: {}", mission.id, saved.error()));
  system::log_line(kTag, fmt::format("{} merge deferred until next round ({}): {}", mission.id, kind, why));
  return {system::ui_is_korean() ? "다른 Git 작업이 진행 중입니다. 잠시 후 자동으로 다시 병합합니다."
                                 : "Git is busy. The merge will be retried automatically."};
}

NotMerged block_merge(const Hub& hub, hub::Mission& mission, std::string_view reason) {
  mission.blocked = std::string(reason);
  hub::mark_mission_blocked(mission);
  // The count is read after the mission has been marked as blocked, and the delay goes to the log,
  // not into the returned text.
  std::uint64_t delay = block_retry_seconds(blocked_tries_of(mission));
  system::log_line(kTag, fmt::format("{} not merged: {}; retried by itself in {}", mission.id, reason,
                                     reliability::short_duration_text(delay)));
  auto saved = hub::save_mission(hub.hub_folder, mission);
  if (!saved) return {saved.error()};
  mission = std::move(*saved);
  return {std::string(reason)};
}

NotMerged note_hook_refusal(const Hub& hub, hub::Mission& mission, std::string_view refusal) {
  mission.blocked = fmt::format("A commit hook in the base folder refused the work left there:\n{}", refusal);
  // The hook's whole text is kept here without the sentence put before it in `blocked`; the log
  // gets just its first line.
  mission.extra.set("lastRefusal", std::string(refusal));
  hub::mark_mission_blocked(mission);
  auto saved = hub::save_mission(hub.hub_folder, mission);
  if (!saved) return {saved.error()};
  mission = std::move(*saved);
  system::log_line(kTag, fmt::format("{} not merged: a commit hook in the base folder refused the work left there; "
                                     "goes to its agent: {}",
                                     mission.id, git::first_line(refusal)));
  return {*mission.blocked};
}

NotMerged settle_git_failure(const Hub& hub, hub::Mission& mission, const git::GitFailure& failure) {
  // In a deferral git's own text goes into `why` and the log, while in a block it is part of the
  // text returned.
  if (failure.is_busy()) return defer_merge(hub, mission, "git", failure.text);
  return block_merge(hub, mission, fmt::format("Git operation failed: {}", failure.text));
}

}  // namespace bm::mission
