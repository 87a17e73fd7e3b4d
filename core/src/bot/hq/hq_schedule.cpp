/*
 * Reads the stored state of the daily schedule, joins it with a scan of the workflows of every
 * project hub and turns the result into JSON. The state supplies the last run and the number
 * moved; the scan supplies the daily total and the list of workflows pinned to a time. Nothing is
 * written here, and a state that cannot be used counts as empty, so a summary always comes out.
 */
#include "bot/hq/hq_schedule.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

#include "hub/hub_folders.h"
#include "system/json_reader.h"
#include "system/posix.h"
#include "workflow/daily_balance.h"
#include "workflow/scheduled.h"

namespace bm::bot {
namespace {

namespace fs = std::filesystem;
using system::JsonReader;

// Strict about the keys it knows and lenient about others, whose values are skipped. One bad
// value, a repeated key or text after the object rejects the whole state, so no half-filled one is
// returned.
std::optional<ScheduleState> parse_state(std::string_view text) {
  JsonReader reader(text);
  if (!reader.begin_object()) return std::nullopt;
  ScheduleState state;
  std::set<std::string> seen;
  bool moved = false;
  while (true) {
    auto key = reader.next_key();
    if (!key) return std::nullopt;
    if (!*key) break;
    std::string name(**key);
    // Names of skipped keys are remembered as well, so a repeated unknown key also rejects the
    // text.
    if (!seen.insert(name).second) return std::nullopt;
    if (name == "lastRun") {
      auto value = reader.read_opt_f64();
      if (!value) return std::nullopt;
      state.last_run = *value;
    } else if (name == "lastRunAt") {
      auto value = reader.read_opt_i64();
      if (!value) return std::nullopt;
      state.last_run_at = *value;
    } else if (name == "lastMoved") {
      auto value = reader.read_u64();
      if (!value) return std::nullopt;
      state.last_moved = *value;
      moved = true;
    } else if (!reader.skip_value()) {
      return std::nullopt;
    }
  }
  // The flag tells an absent lastMoved from a stored 0, which the field's default would hide:
  // {"lastMoved":0} is accepted, {"lastRunAt":5} is not.
  if (!moved || !reader.expect_end()) return std::nullopt;
  return state;
}

}  // namespace

ScheduleState read_schedule_state(const fs::path& data) {
  auto bytes = system::posix::read_file(data / "hqs" / ".schedule.json");
  if (!bytes) return {};
  return parse_state(*bytes).value_or(ScheduleState{});
}

WorkflowScheduleSummary workflow_schedule_summary(const fs::path& data) {
  ScheduleState state = read_schedule_state(data);
  WorkflowScheduleSummary summary;
  summary.last_run_at = state.last_run_at;
  summary.last_moved = state.last_moved;
  for (const auto& project : hub::list_project_hubs(data))
    for (const auto& workflow : workflow::read_project_workflows(data, project.folder)) {
      const auto& routine = workflow.routine;
      // Tested before any counting, so a workflow with an invalid schedule is in neither the daily
      // total nor the pinned list.
      if (!workflow::schedule_is_valid(routine)) continue;
      if (routine.kind == "daily") ++summary.total_daily;
      bool timed = routine.kind == "daily" || routine.kind == "weekly";
      // Pinned entries include weekly ones while total_daily does not: a single pinned weekly
      // workflow gives a total of 0 and one pinned entry. Hour and minute are optional and must
      // both be set before they are read below.
      if (workflow.pin_time && timed && routine.hour && routine.minute)
        summary.pinned.push_back(
            {project.folder, project.name, workflow.id, workflow.name, routine.kind, *routine.hour, *routine.minute});
    }
  // Compares hour before minute, so 9:30 comes before 10:05. Place and workflow id settle equal
  // times, which std::sort alone would leave in no fixed order.
  std::sort(summary.pinned.begin(), summary.pinned.end(), [](const PinnedWorkflow& a, const PinnedWorkflow& b) {
    return std::tie(a.hour, a.minute, a.place, a.workflow_id) < std::tie(b.hour, b.minute, b.place, b.workflow_id);
  });
  summary.balanced = workflow::daily_workflows_balanced(data);
  return summary;
}

Json workflow_schedule_json(const WorkflowScheduleSummary& summary) {
  Json pinned = Json::array();
  for (const auto& p : summary.pinned)
    pinned.push_back(Json{{"project", p.project},
                          {"place", p.place},
                          {"workflowId", p.workflow_id},
                          {"name", p.name},
                          {"kind", p.kind},
                          {"hour", p.hour},
                          {"minute", p.minute}});
  Json out = Json::object();
  out["lastRunAt"] = summary.last_run_at ? Json(*summary.last_run_at) : Json(nullptr);
  out["lastMoved"] = summary.last_moved;
  out["totalDaily"] = summary.total_daily;
  out["pinnedCount"] = summary.pinned.size();
  out["pinned"] = std::move(pinned);
  out["balanced"] = summary.balanced;
  return out;
}

}  // namespace bm::bot
