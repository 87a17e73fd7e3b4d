/*
 * Moves a mission into and out of the "waiting" status to follow its issue, and answers two small
 * questions about a mission's record. Entering the wait saves the former status in
 * status_before_wait and leaving it reads that value back, so the two halves of
 * sync_wait_with_issue depend on each other. Changes go straight into the Mission passed in.
 */
#include "hub/mission_wait_sync.h"

#include <fmt/format.h>

#include "system/log.h"

namespace bm::hub {
namespace {

bool flag(const system::ExtraKeys& extra, std::string_view key) {
  const Json* v = extra.find(key);
  return v && v->is_boolean() && v->get<bool>();
}

// A stuck mark that a nudge must not lift: the start failed, the engine it stopped on is
// still the one last met at its limit, or grading gave up after repeated regrades.
bool stuck_outlives_nudge(const Mission& m) {
  if (m.extra.contains("startError")) return true;
  if (m.stuck.value_or(false)) {
    const Json* limited = m.extra.find("limitedEngines");
    // Only the last engine listed counts: ["x", "claude"] matches a mission with no engine text,
    // ["claude", "x"] does not.
    if (limited && limited->is_array() && !limited->empty() && limited->back().is_string() &&
        limited->back().get<std::string>() == mission_engine(m))
      return true;
  }
  return m.regrades.value_or(0) > 3;
}

}  // namespace

std::string mission_engine(const Mission& m) {
  const Json* e = m.extra.find("engine");
  return e && e->is_string() ? e->get<std::string>() : std::string("claude");
}

void sync_wait_with_issue(Mission& m, const hub::Issue* issue) {
  if (m.status == "merged" || m.finished.value_or(false)) {
    m.status_before_wait.reset();
    m.waiting_on.reset();
    return;
  }
  if (issue && issue->status == "waiting") {
    // A repeated call must not save again, or "waiting" itself would replace the status to return
    // to.
    if (m.status != "waiting") {
      m.status_before_wait = m.status;
      m.status = "waiting";
      system::log_line("mission", fmt::format("{} paused: its issue #{} is waiting", m.id, issue->id));
    }
    const Json* on = issue->extra.find("waitingOn");
    if (on && on->is_string())
      m.waiting_on = on->get<std::string>();
    else
      m.waiting_on.reset();
    if (m.extra.contains("nudged")) {
      // Judge the stuck mark before the nudge keys go; a nudge is used up either way.
      if (!stuck_outlives_nudge(m)) m.stuck.reset();
      for (const char* key : {"nudged", "nudges", "nudgedAt"}) m.extra.remove(key);
    }
    return;
  }
  if (m.status != "waiting" || flag(m.extra, "aborted")) return;
  // With no saved status, a mission without criteria goes back to planning.
  std::string back = m.status_before_wait.value_or(m.criteria.empty() ? "planning" : "running");
  m.status = back;
  m.status_before_wait.reset();
  m.extra.remove("starts");
  m.waiting_on.reset();
  system::log_line("mission", fmt::format("{} resumed as {}: its issue left waiting", m.id, back));
}

void sync_mission_wait(Mission& m, const hub::Issue& issue) { sync_wait_with_issue(m, &issue); }

bool mission_running_now(const Mission& m) {
  if (m.status != "running") return false;
  if (m.paused.value_or(false)) return false;
  for (const char* mark : {"stopped", "hold", "held"})
    if (flag(m.extra, mark)) return false;
  return true;
}

}  // namespace bm::hub
