/*
 * Switches goal-loop mode on stored missions and issues, and recognises start errors that pass by
 * themselves. Both switches read a record from the hub folder, change its extra marks and write it
 * back, and the issue's switch then runs the mission's. The start-error helpers touch no files.
 */
#include "mission/goals/goal_loop.h"

#include <fmt/format.h>

#include "hub/hub_issue.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "mission/goals/extra_marks.h"
#include "system/log.h"

namespace bm::mission {

namespace {

// Compared with the start error as a whole text, so it must stay equal to the message that gets
// recorded.
constexpr std::string_view kMergeBusy = "Another merge is running. It will be retried shortly.";
constexpr std::string_view kMergeBusyKo = "다른 병합이 진행 중입니다. 잠시 후 다시 시도합니다.";
// Searched for anywhere inside the start error, unlike the two merge texts.
constexpr std::string_view kDirtyRefresh = "its checkout has uncommitted changes or a git operation in progress";

}  // namespace

[[nodiscard]] std::expected<hub::Mission, std::string> set_mission_goal_loop(const Hub& hub, std::int64_t id, bool on) {
  auto stored = hub::read_mission_file(hub.hub_folder, id);
  if (!stored) return std::unexpected(fmt::format("There is no mission {}.", id));
  hub::Mission m = *stored;
  if (on) {
    m.extra.set("goalLoop", true);
    // With this mark the Stop hook's check also counts a mission in planning as active.
    m.extra.set("auto", true);
    if (!m.extra.contains("goalStartedAt")) m.extra.set("goalStartedAt", hub::mission_time_now());
    m.extra.remove("goalStallStreak");
  } else {
    // Without the hash, the first stop after switching on again has nothing to compare with and
    // counts as streak 1.
    for (const char* key : {"goalLoop", "goalStallStreak", "goalProgressHash"}) m.extra.remove(key);
  }
  auto saved = hub::save_mission(hub.hub_folder, std::move(m));
  if (!saved) return std::unexpected(saved.error());
  system::log_line("mission", fmt::format("mission {}: goalLoop set to {}", id, on));
  return saved;
}

[[nodiscard]] std::expected<hub::Issue, std::string> set_issue_goal_loop(const Hub& hub, std::int64_t number, bool on) {
  auto issue = hub::read_hub_issue(hub.hub_folder, number);
  if (!issue) return std::unexpected(fmt::format("There is no issue #{}.", number));
  if (on)
    issue->extra.set("goalLoop", true);
  else
    issue->extra.remove("goalLoop");
  auto written = hub::write_issue(hub.hub_folder, *issue);
  if (!written) return std::unexpected(written.error());
  // The issue is already written and the mission's result is dropped, so a failed mission save
  // does not fail the issue's switch.
  if (written->mission)
    if (auto m = hub::read_mission_file(hub.hub_folder, *written->mission); m && m->status != "merged")
      (void)set_mission_goal_loop(hub, m->id, on);
  system::log_line("issue", fmt::format("#{}: goalLoop set to {}", number, on));
  return written;
}

bool is_passing_start_error(std::string_view text) {
  return (text.size() >= 12 && text.starts_with("launch-busy:")) || text == kMergeBusy || text == kMergeBusyKo;
}

bool requeue_after_passing_start_error(hub::Mission& m) {
  auto error = extra_text(m, "startError");
  if (!error) return false;
  if (*error != kMergeBusy && *error != kMergeBusyKo && error->find(kDirtyRefresh) == std::string::npos) return false;
  // An agent or a directory means the start got further than the queue, so such a record is left
  // alone.
  if (m.queued != true || m.agent || m.directory) return false;
  m.extra.remove("startError");
  m.stuck.reset();
  system::log_line("mission", fmt::format("{} back in the queue: its start had only met a transient lock or dirty "
                                          "work-branch refresh",
                                          m.id));
  return true;
}

}  // namespace bm::mission
