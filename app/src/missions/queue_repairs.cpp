/*
 * Two in-memory repairs let a stalled queued mission become startable again: one clears the claim
 * of a session that is gone, the other marks a mission left by a hand-over as auto. Both first
 * require the mission to be open in the queue, leave the record untouched when they return false
 * and log when they return true. The queue round runs the claim repair first, since the other one
 * turns down a mission that still has an agent.
 */
#include "missions/queue_repairs.h"

#include <fmt/format.h>
#include <optional>

#include "agent/engine_labels.h"
#include "hub/hub_issue.h"
#include "hub/issue_reads.h"
#include "hub/issue_store.h"
#include "mission/launch/engine_fallback_choice.h"
#include "system/log.h"

namespace bm::app::missions {

namespace {

bool extra_true(const hub::Mission& m, std::string_view key) {
  const Json* value = m.extra.find(key);
  return value && value->is_boolean() && value->get<bool>();
}

// Only an explicit true counts as queued; an unset flag does not.
bool open_in_queue(const hub::Mission& m) {
  return m.queued == true && m.status != "waiting" && m.status != "merged";
}

}  // namespace

// The agent label is tested before the callback runs, so `alive` is asked only about missions that
// have one.
bool free_from_gone_session(hub::Mission& m, const std::filesystem::path&, const SessionAliveCheck& alive) {
  if (!open_in_queue(m) || m.paused == true || m.directory || extra_true(m, "aborted")) return false;
  if (!m.agent || alive(*m.agent)) return false;
  // Copied before the reset below, because the engine lookup and the log line still need the
  // label.
  std::string held_by = *m.agent;
  const Json* engine = m.extra.find("engine");
  // The label is the last trace of the engine, so it is read before it is dropped; an engine
  // already stored as text wins.
  if (!engine || !engine->is_string())
    if (auto named = agent::engine_from_label(held_by)) m.extra.set("engine", *named);
  m.agent.reset();
  system::log_line("mission", fmt::format("{} queued with no folder was held by {}, whose session is gone: claim "
                                          "cleared so it can start",
                                          m.id, held_by));
  return true;
}

bool mark_handover_auto(hub::Mission& m, const mission::Hub& hub, double now) {
  if (!open_in_queue(m) || m.agent || m.directory || !m.criteria.empty()) return false;
  // Setting "auto" and "engine" below makes this loop refuse the mission next time, so the repair
  // is applied once.
  for (const char* key : {"startError", "origin", "auto", "engine"})
    if (m.extra.contains(key)) return false;
  // Strictly more than 15 must have passed: created at 100, it fails at 115 and passes at 115.5.
  if (!m.created || !(now - *m.created > 15)) return false;
  std::optional<std::int64_t> number;
  if (const Json* issue = m.extra.find("issue"); issue && issue->is_number_integer())
    number = issue->get<std::int64_t>();
  else
    number = hub::find_issue_number(hub.hub_folder, m.id);
  if (!number) return false;
  auto issue = hub::read_issue_file(hub.hub_folder, hub::active_issue_path(hub.hub_folder, *number));
  if (!issue || issue->status != "todo" || !(issue->updated < *m.created)) return false;
  m.extra.set("auto", true);
  m.extra.set("engine", mission::project_default_engine(hub.hub_folder));
  system::log_line("mission", fmt::format("mission {} queued by a hand-over that never started: marked auto so the "
                                          "queue can start it",
                                          m.id));
  return true;
}

}  // namespace bm::app::missions
