/*
 * Works out what still occupies a workflow, from files on disk and a check on the lock holder's
 * process. The run lock and the run records tell whether a run is going on; the hub's mission
 * files tell which missions are open. Missions are gathered from two sides, by the run text a
 * mission carries and by the mission number a run's step carries, and joined into one list.
 */
#include "workflow/workflow_missions.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "hub/hub_folders.h"
#include "hub/mission_files.h"
#include "hub/mission_listing.h"
#include "workflow/run_lock.h"
#include "workflow/run_record.h"

namespace bm::workflow {
namespace {

namespace fs = std::filesystem;

bool is_aborted(const hub::Mission& m) {
  // Only a boolean true counts; a text "true" or the number 1 leaves the mission open.
  const Json* aborted = m.extra.find("aborted");
  return aborted && aborted->is_boolean() && aborted->get<bool>();
}

bool open_record(const hub::Mission& m) { return m.status != "merged" && !is_aborted(m); }

// "7-3": the first number is the workflow's (an optional "+"), the second the run's
// (an optional sign).
std::optional<std::int64_t> workflow_of_run_text(std::string_view text) {
  // The search skips the first character so that a leading sign is not taken for the separator:
  // "-7-3" splits into "-7" and "3", and the first part is then refused.
  std::size_t dash = text.find('-', 1);
  if (dash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view part, bool minus_allowed) -> std::optional<std::int64_t> {
    if (part.starts_with('+'))
      part.remove_prefix(1);
    else if (!minus_allowed && part.starts_with('-'))
      return std::nullopt;
    std::string_view digits = part.starts_with('-') ? part.substr(1) : part;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    std::int64_t n = 0;
    // std::from_chars reads a minus but no plus, which is why the plus came off above. A number
    // too large for 64 bits ends in an error and gives nothing.
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return n;
  };
  auto first = number(text.substr(0, dash), false);
  // The run's number is only checked for form: "7-3" gives 7, while "7-x" gives nothing.
  if (!first || !number(text.substr(dash + 1), true)) return std::nullopt;
  return first;
}

}  // namespace

WorkflowMissions open_workflow_missions(const fs::path& data, std::string_view hub_name, const fs::path& workflows_dir,
                                        std::int64_t workflow) {
  WorkflowMissions out;
  auto pid = read_run_lock_pid(workflows_dir, workflow);
  // A pid of zero or below names no single process, so it counts as no holder.
  out.lock_holder_alive = pid && *pid > 0 && process_alive(*pid);
  std::vector<Run> runs = list_workflow_runs(workflows_dir, workflow, 20);
  // A record without an end is believed only while the holder lives, since a run that died may
  // never have written its end.
  if (out.lock_holder_alive) {
    for (const auto& run : runs)
      if (!run.ended) {
        out.running_run = run.id;
        break;
      }
  }
  fs::path hub = hub::hub_root(data) / std::string(hub_name);
  std::error_code ec;
  // An empty name has to be tested by itself: joined to the root it would lead to the root folder,
  // which may well exist. The run findings are returned either way.
  if (hub_name.empty() || !fs::is_directory(hub, ec)) return out;

  std::vector<std::int64_t> taken;
  for (const auto& summary : hub::read_missions(hub)) {
    if (summary->status_code == hub::MissionStatus::merged) continue;
    // The summary has ruled out merged missions; the aborted mark sits among the record's extra
    // keys, so the file itself is read.
    auto m = hub::read_mission_file(hub, summary->id);
    if (!m || !open_record(*m)) continue;
    const Json* run = m->extra.find("workflowRun");
    if (run && run->is_string() && workflow_of_run_text(run->get_ref<const std::string&>()) == workflow)
      taken.push_back(m->id);
  }
  for (const auto& run : runs) {
    for (const auto& step : run.steps) {
      auto found = json_int64(step.extra.find("mission"));
      if (!found) continue;
      std::int64_t id = *found;
      // A mission found already is skipped before its file is read again.
      if (std::find(taken.begin(), taken.end(), id) != taken.end()) continue;
      auto m = hub::read_mission_file(hub, id);
      if (m && open_record(*m)) taken.push_back(id);
    }
  }
  // std::unique drops only neighbouring repeats, so the sort must come first.
  std::sort(taken.begin(), taken.end());
  taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
  out.missions = std::move(taken);
  return out;
}

}  // namespace bm::workflow
