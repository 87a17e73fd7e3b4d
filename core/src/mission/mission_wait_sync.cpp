/*
 * Moves a mission's status into and out of "waiting" as its issue does, remembering the earlier
 * status on the mission itself. It changes the object in memory only, so the caller has to save
 * the result.
 */
#include "mission/mission_wait_sync.h"

#include <fmt/format.h>

#include "system/log.h"

namespace bm::mission {
namespace {

// Only a JSON true counts; 1 or "true" reads as not set.
bool flag(const system::ExtraKeys& extra, std::string_view key) {
  const Json* v = extra.find(key);
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace

void sync_mission_wait(Mission& m, const hub::Issue& issue) {
  // A merged or finished mission keeps its status and just loses the leftovers of an earlier wait.
  if (m.status == "merged" || m.finished.value_or(false)) {
    m.status_before_wait.reset();
    m.waiting_on.reset();
    return;
  }
  bool issue_waits = issue.status == "waiting";
  // Acts only on the change into waiting; a repeated call would otherwise overwrite the remembered
  // status with "waiting".
  if (issue_waits && m.status != "waiting") {
    m.status_before_wait = m.status;
    m.status = "waiting";
    const Json* on = issue.extra.find("waitingOn");
    if (on && on->is_string())
      m.waiting_on = on->get<std::string>();
    else
      m.waiting_on.reset();
    if (m.extra.contains("nudged"))
      for (const char* key : {"nudged", "nudges", "nudgedAt"}) m.extra.remove(key);
    system::log_line("mission", fmt::format("{} paused: its issue #{} is waiting", m.id, issue.id));
  } else if (!issue_waits && m.status == "waiting") {
    // An aborted mission stays in waiting even after its issue has left it.
    if (flag(m.extra, "aborted")) return;
    // With no remembered status, a mission without criteria returns to planning and one with
    // criteria to running.
    std::string back = m.status_before_wait.value_or(m.criteria.empty() ? "planning" : "running");
    m.status = back;
    m.status_before_wait.reset();
    m.waiting_on.reset();
    system::log_line("mission", fmt::format("{} resumed as {}: its issue left waiting", m.id, back));
  }
}

bool mission_running_now(const Mission& m) {
  if (m.status != "running") return false;
  if (m.paused.value_or(false)) return false;
  for (const char* mark : {"stopped", "hold", "held"})
    if (flag(m.extra, mark)) return false;
  return true;
}

}  // namespace bm::mission
