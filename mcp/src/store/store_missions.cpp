/*
 * Reads and saves mission records and keeps each one's status in step with its ticket. A save goes
 * through save_mission_json: the incoming record is checked against the stored one,
 * reconcile_mission_wait carries the ticket's wait into or out of it, the line stamp is settled,
 * the file is written, and the ticket is then synced from the result. The smaller functions here
 * are the tests and defaults these steps share. Callers should go on with the returned record,
 * since it can differ from the one they passed in.
 */
#include "store/store_missions.h"

#include <fmt/format.h>
#include <optional>

#include "store/store_selections.h"
#include "hub/hub_paths.h"
#include "system/log.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

bool is_mission_status(const std::string* s) {
  return s && (*s == "planning" || *s == "running" || *s == "waiting" || *s == "merged");
}

std::string status_text(const Json& mission) {
  const std::string* s = json_string_field(mission, "status");
  return s ? *s : std::string();
}

}  // namespace

fs::path mission_file_path(const HubContext& ctx, std::int64_t id) { return hub::mission_file(ctx.hub_dir, id); }

void normalize_mission_status(Json& mission) {
  // A missing or unknown status is repaired to "planning" when reading, whereas save_mission_json
  // refuses it.
  if (!is_mission_status(json_string_field(mission, "status"))) json_put_str(mission, "status", "planning");
}

std::optional<Json> read_mission_json(const HubContext& ctx, std::int64_t id) {
  auto mission = read_json_object_file(ctx, mission_file_path(ctx, id));
  if (mission) normalize_mission_status(*mission);
  return mission;
}

bool mission_in_line(const Json& m) {
  const std::string* status = json_string_field(m, "status");
  // `blocked` counts by its mere presence, even when null or false, while `stuck` has to be true.
  return status && *status == "running" && json_true_field(m, "finished") && !json_has(m, "blocked") &&
         !json_true_field(m, "stuck") && json_has(m, "branch");
}

std::vector<Json> mission_criteria(const Json& mission) {
  std::vector<Json> out;
  auto it = mission.find("criteria");
  if (it == mission.end() || !it->is_array()) return out;
  for (const auto& c : *it)
    if (c.is_object()) out.push_back(c);
  return out;
}

std::string mission_default_status(const Json& mission) {
  return mission_criteria(mission).empty() ? "planning" : "running";
}

// Changes only the record in memory; the caller writes it. A merged or finished mission cannot
// wait, so its wait keys go and its status stays. Otherwise a waiting ticket puts the mission into
// waiting, and a ticket in another state, or no ticket, brings it back out.
void reconcile_mission_wait(Json& m, const Json* ticket) {
  std::string status = status_text(m);
  if (status == "merged" || json_true_field(m, "finished")) {
    json_remove_key(m, "waitingOn");
    json_remove_key(m, "statusBeforeWait");
    return;
  }
  const std::string* ticket_status = ticket ? json_string_field(*ticket, "status") : nullptr;
  if (ticket_status && *ticket_status == "waiting") {
    // The earlier status is stored only on entry; on a later save it would be overwritten with
    // "waiting" and the way back lost.
    if (status != "waiting") {
      json_put_string(m, "statusBeforeWait", status);
      json_put_str(m, "status", "waiting");
    }
    if (const std::string* on = json_string_field(*ticket, "waitingOn"))
      json_put_string(m, "waitingOn", *on);
    else
      json_remove_key(m, "waitingOn");
    if (json_has(m, "nudged")) {
      // A wait clears the nudge keys, and with them the stuck mark, unless the mission is stuck
      // for another reason: a start error, more than 3 regrades (4 keeps it, 3 does not), or an
      // engine that is the latest in `limitedEngines`. A missing engine counts as "claude".
      bool keep_stuck = json_has(m, "startError") || json_int_field(m, "regrades") > 3;
      if (!keep_stuck && json_true_field(m, "stuck")) {
        auto limited = json_string_list_field(m, "limitedEngines").value_or(std::vector<std::string>{});
        const std::string* engine = json_string_field(m, "engine");
        keep_stuck = !limited.empty() && limited.back() == (engine ? *engine : std::string("claude"));
      }
      if (!keep_stuck) json_remove_key(m, "stuck");
      json_remove_key(m, "nudged");
      json_remove_key(m, "nudges");
      json_remove_key(m, "nudgedAt");
    }
    return;
  }
  if (status != "waiting") return;
  // An aborted mission stays waiting even after its ticket has moved on.
  if (json_true_field(m, "aborted")) return;
  const std::string* before = json_string_field(m, "statusBeforeWait");
  // A running mission comes back as running. Without a stored status, one with criteria becomes
  // "running" and one without "planning". The stored status has to be read before its key is
  // removed below.
  json_put_string(m, "status", before ? *before : mission_default_status(m));
  json_remove_key(m, "starts");
  json_remove_key(m, "statusBeforeWait");
  json_remove_key(m, "waitingOn");
}

[[nodiscard]] std::expected<Json, std::string> save_mission_json(const HubContext& ctx, const Json& incoming) {
  if (!is_mission_status(json_string_field(incoming, "status")))
    return std::unexpected(std::string("Status must be one of: planning, running, merged, waiting."));
  std::int64_t id = json_int_field(incoming, "id");
  std::optional<Json> stored = read_mission_json(ctx, id);
  Json x = incoming;

  // Merged is final: a late save from a run that still held the old record must not reopen the
  // mission, so its status and trouble marks are corrected while its other keys are kept.
  if (stored && status_text(*stored) == "merged" && status_text(x) != "merged") {
    system::log_line("mission", fmt::format("{} stays merged: a save as {}{} came after its merge", id, status_text(x),
                                            json_true_field(x, "stuck") ? ", stuck" : ""));
    json_put_str(x, "status", "merged");
    json_remove_key(x, "stuck");
    json_remove_key(x, "blocked");
    json_remove_key(x, "startError");
  }

  // The linked issue with the lowest id is the mission's ticket.
  std::vector<Json> tickets = issues_of_mission(ctx, id);
  sort_records_by_id(tickets);
  const Json* ticket = tickets.empty() ? nullptr : &tickets.front();
  const std::string* ticket_status = ticket ? json_string_field(*ticket, "status") : nullptr;
  // Refuses only the step to finished; a mission already stored as finished, or one being merged,
  // passes.
  if (ticket_status && *ticket_status == "waiting" && json_true_field(x, "finished") &&
      !(stored && json_true_field(*stored, "finished")) && status_text(x) != "merged")
    return std::unexpected(std::string("Move the waiting ticket back to todo before finishing its mission."));

  reconcile_mission_wait(x, ticket);
  double now = now_since_2001();
  json_put_value(x, "updated", json_time(now));

  if (mission_in_line(x)) {
    // Staying in line keeps the place: the record's own `lined` wins, then the stored one, then
    // the stored `updated`, then now. With 100 stored and none incoming, 100 is kept.
    if (stored && mission_in_line(*stored)) {
      if (!json_has(x, "lined")) {
        if (auto lined = json_number_field(*stored, "lined"))
          json_put_value(x, "lined", json_time(*lined));
        else if (auto updated = json_number_field(*stored, "updated"))
          json_put_value(x, "lined", json_time(*updated));
        else
          json_put_value(x, "lined", json_time(now));
      }
    } else {
      // Entering the line always stamps now, even over a `lined` the caller sent along.
      json_put_value(x, "lined", json_time(now));
    }
  } else {
    for (const char* key : {"lined", "wentAhead", "stacked", "stackSize"}) json_remove_key(x, key);
  }

  if (auto written = write_json_object_file(ctx, x, mission_file_path(ctx, id)); !written)
    return std::unexpected(written.error());
  if (stored && status_text(*stored) != status_text(x))
    system::log_line("mission", fmt::format("{} {} -> {}", id, status_text(*stored), status_text(x)));
  // Runs after the mission file is written, and its result is ignored: a ticket that cannot be
  // synced does not undo or fail the save.
  sync_mission_tickets(ctx, x, nullptr, false);
  return x;
}

}  // namespace bm::mcp
