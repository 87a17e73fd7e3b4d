/*
 * Keeps one ticket per mission: creates it when there is none, removes extra ones, and marks it
 * done once the mission is merged. Callers enter through sync_mission_tickets, which wraps the
 * real work in `sync` and turns its error into a log line. Other moves of an existing ticket are
 * not made here.
 */
#include <fmt/format.h>

#include <algorithm>

#include "store/store_issues.h"
#include "store/store_missions.h"
#include "store/store_selections.h"
#include "system/log.h"

namespace bm::mcp {
namespace {

// The board column a new ticket starts in for the mission's state.
std::string column_for(const Json& mission) {
  const std::string* status = json_string_field(mission, "status");
  if (!status || *status == "planning") return "todo";
  if (*status == "merged") return "done";
  if (*status == "waiting") return "waiting";
  // Any status not handled above is treated as running: finished gives "review", unfinished
  // "doing".
  return json_true_field(mission, "finished") ? "review" : "doing";
}

[[nodiscard]] std::expected<bool, std::string> sync(const HubContext& ctx, const Json& mission, const std::vector<Json>* given,
                                      bool suggested) {
  std::int64_t id = json_int_field(mission, "id");
  // A given list is trusted as the mission's full set of issues: passing an empty one creates a
  // new ticket. It is copied, so sorting leaves the caller's list alone.
  std::vector<Json> tickets = given ? *given : issues_of_mission(ctx, id);
  sort_records_by_id(tickets);

  if (tickets.empty()) {
    const std::string* title = json_string_field(mission, "title");
    std::string shown = title && !title->empty() ? *title : fmt::format("mission {}", id);
    const std::string* goal = json_string_field(mission, "goal");
    // The link and the column are set inside the callback so that they are already in the file
    // when the number is claimed. The empty author means no creation comment.
    auto created = create_issue_shaped(ctx, shown, goal ? *goal : "", "", [&](Json& ticket) {
      json_put_number(ticket, "mission", id);
      json_put_string(ticket, "status", column_for(mission));
      if (!suggested) json_put_value(ticket, "labels", Json::array());
    });
    if (!created) return std::unexpected(created.error());
    const Json& ticket = *created;
    std::int64_t n = json_int_field(ticket, "id");
    system::log_line("issue", fmt::format("#{} created for mission {}", n, id));
    return true;
  }

  bool changed = false;
  std::int64_t kept = json_int_field(tickets.front(), "id");
  for (std::size_t i = 1; i < tickets.size(); ++i) {
    std::int64_t extra = json_int_field(tickets[i], "id");
    // The same issue may be listed twice; without this check its only file would be removed.
    if (extra == kept) continue;
    std::error_code ec;
    // Gives false when there is no live file or the removal fails, and neither counts as a change.
    if (std::filesystem::remove(live_issue_path(ctx, extra), ec)) {
      system::log_line("issue", fmt::format("#{} removed: mission {} already has #{}", extra, id, kept));
      changed = true;
    }
  }

  // A merged mission's ticket is done; the other moves belong to the board.
  Json ticket = tickets.front();
  const std::string* status = json_string_field(mission, "status");
  const std::string* ticket_status = json_string_field(ticket, "status");
  if (status && *status == "merged" && (!ticket_status || *ticket_status != "done")) {
    json_put_str(ticket, "status", "done");
    json_remove_key(ticket, "waitingOn");
    json_put_value(ticket, "updated", json_time(now_since_2001()));
    if (auto w = write_json_object_file(ctx, ticket, live_issue_path(ctx, kept)); !w)
      return std::unexpected(w.error());
    changed = true;
  }
  return changed;
}

}  // namespace

bool sync_mission_tickets(const HubContext& ctx, const Json& mission, const std::vector<Json>* tickets,
                          bool suggested) {
  auto result = sync(ctx, mission, tickets, suggested);
  // False can mean an error as well as nothing to do; only the log tells them apart.
  if (result) return *result;
  system::log_line("issue", fmt::format("could not keep the issue of mission {} up to date: {}",
                                        json_int_field(mission, "id"), result.error()));
  return false;
}

}  // namespace bm::mcp
