/*
 * Turns run records into JSON and back, keeps them as numbered files under a workflow's folder,
 * and derives a run's status from its fields and markers. Reading follows two tables of keys,
 * while writing spells the same keys out by hand, so a key has to change in both. Keys outside the
 * tables travel in `extra`, where the status functions look for their markers. A new run takes its
 * number from the files present, is saved, and then older records are pruned.
 */
#include "workflow/run_record.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include "system/log.h"
#include "workflow/left_work.h"
#include "workflow/record_fields.h"
#include "workflow/store_file.h"

namespace bm::workflow {

// `out` is assigned only after the whole step was read, so a failed read leaves it as it was.
Status read_into(JsonReader& reader, Step& out) {
  auto step = read_step(reader);
  if (!step) return std::unexpected(std::move(step.error()));
  out = std::move(*step);
  return {};
}

Status read_into(JsonReader& reader, std::vector<StepResult>& out) {
  return read_list(reader, out, read_step_result);
}

namespace {

// The entries without `true` are the std::optional members, which a step that has not run yet
// lacks.
constexpr Field<StepResult> kStepResultFields[] = {
    {"step", read_member<&StepResult::step>, true},
    {"state", read_member<&StepResult::state>, true},
    {"exitCode", read_member<&StepResult::exit_code>},
    {"output", read_member<&StepResult::output>, true},
    {"truncated", read_member<&StepResult::truncated>, true},
    {"started", read_member<&StepResult::started>},
    {"ended", read_member<&StepResult::ended>},
};

// Only `ended` goes without `true`, since its absence is what marks a run as open.
constexpr Field<Run> kRunFields[] = {
    {"id", read_member<&Run::id>, true},         {"workflow", read_member<&Run::workflow>, true},
    {"source", read_member<&Run::source>, true}, {"started", read_member<&Run::started>, true},
    {"ended", read_member<&Run::ended>},         {"stopped", read_member<&Run::stopped>, true},
    {"steps", read_member<&Run::steps>, true},
};

}  // namespace

std::string_view budget_stop_reason_word(BudgetStop reason) {
  switch (reason) {
    case BudgetStop::CallLimitReached:
      return "call_limit_reached";
    case BudgetStop::FailureLimitReached:
      return "failure_limit_reached";
    case BudgetStop::DurationLimitReached:
      return "duration_limit_reached";
    case BudgetStop::CostLimitReached:
      return "cost_limit_reached";
  }
  return "call_limit_reached";
}

[[nodiscard]] std::expected<StepResult, std::string> read_step_result(JsonReader& reader) {
  StepResult result;
  auto read = read_record<StepResult>(reader, kStepResultFields, result, {.extra = &result.extra});
  if (!read) return std::unexpected(std::move(read.error()));
  return result;
}

[[nodiscard]] std::expected<Run, std::string> read_run(JsonReader& reader) {
  Run run;
  auto read = read_record<Run>(reader, kRunFields, run, {.extra = &run.extra});
  if (!read) return std::unexpected(std::move(read.error()));
  return run;
}

void write_run_steps(system::JsonWriter& out, std::span<const StepResult> steps) {
  out.key("steps");
  out.begin_array();
  for (const auto& result : steps) {
    out.begin_object();
    out.key("step");
    write_step(result.step, out);
    out.key("state");
    out.string(result.state);
    out.entry_if("exitCode", result.exit_code);
    out.key("output");
    out.string(result.output);
    out.key("truncated");
    out.boolean(result.truncated);
    out.entry_if("started", result.started);
    out.entry_if("ended", result.ended);
    out.entries(result.extra);
    out.end_object();
  }
  out.end_array();
}

void write_run(const Run& run, system::JsonWriter& out) {
  out.begin_object();
  out.key("id");
  out.integer(run.id);
  out.key("workflow");
  out.integer(run.workflow);
  out.key("source");
  out.string(run.source);
  out.key("started");
  out.number(run.started);
  out.entry_if("ended", run.ended);
  out.key("stopped");
  out.boolean(run.stopped);
  write_run_steps(out, run.steps);
  out.entries(run.extra);
  out.end_object();
}

double run_clock_now() {
  using namespace std::chrono;
  double unix = duration<double>(system_clock::now().time_since_epoch()).count();
  if (!(unix >= 0)) return -978307200.0;
  // 978307200 is the Unix time of 2001-01-01 00:00:00 UTC, so a Unix time of 978307260 gives 60.
  return unix - 978307200.0;
}

std::filesystem::path runs_dir(const std::filesystem::path& workflows_dir, std::int64_t workflow) {
  return workflows_dir / "runs" / std::to_string(workflow);
}

std::filesystem::path run_file_path(const std::filesystem::path& workflows_dir, std::int64_t workflow,
                                    std::int64_t run) {
  return runs_dir(workflows_dir, workflow) / fmt::format("{}.json", run);
}

std::optional<Run> read_run_file(const std::filesystem::path& path) {
  // A record at runs/<workflow>/<run>.json is named within its workflows folder.
  std::filesystem::path base = path.parent_path();
  // For w/runs/7/3.json the parent is w/runs/7 and the base becomes w; a file not two levels below
  // a `runs` folder keeps its own folder as base.
  if (base.parent_path().filename() == "runs") base = base.parent_path().parent_path();
  return read_store_file<Run>(path, read_run, base);
}

std::optional<Run> read_workflow_run(const std::filesystem::path& workflows_dir, std::int64_t workflow,
                                     std::int64_t run) {
  return read_store_file<Run>(run_file_path(workflows_dir, workflow, run), read_run, workflows_dir);
}

// The path comes from the record itself, so `workflow` and `id` must be set first; saving again
// under the same pair replaces the earlier record.
[[nodiscard]] std::expected<void, std::string> save_run(const std::filesystem::path& workflows_dir, const Run& run) {
  return write_store_file(
      run_file_path(workflows_dir, run.workflow, run.id), [&](system::JsonWriter& out) { write_run(run, out); },
      workflows_dir);
}

std::int64_t next_run_number(const std::filesystem::path& workflows_dir, std::int64_t workflow) {
  auto numbers = sorted_dir_names(runs_dir(workflows_dir, workflow));
  // Relies on the names being sorted upwards. Gaps are not filled: 3 and 5 give 6. The number is
  // not reserved until a record is saved under it.
  return numbers.empty() ? 1 : numbers.back() + 1;
}

std::vector<Run> list_workflow_runs(const std::filesystem::path& workflows_dir, std::int64_t workflow,
                                    std::size_t count) {
  auto numbers = sorted_dir_names(runs_dir(workflows_dir, workflow));
  std::vector<Run> runs;
  // Unreadable records do not use up `count`: with runs 1 to 5, a count of 2 and run 5 unreadable,
  // the result is 4 and 3.
  for (auto it = numbers.rbegin(); it != numbers.rend() && runs.size() < count; ++it)
    if (auto run = read_workflow_run(workflows_dir, workflow, *it)) runs.push_back(std::move(*run));
  return runs;
}

[[nodiscard]] std::expected<void, std::string> prune_old_runs(const std::filesystem::path& workflows_dir,
                                                              std::int64_t workflow) {
  constexpr std::size_t kKept = 20;
  auto numbers = sorted_dir_names(runs_dir(workflows_dir, workflow));
  if (numbers.size() <= kKept) return {};
  std::size_t removed = 0;
  std::expected<void, std::string> result;
  // Visits the oldest numbers only: 23 records give i = 0, 1 and 2. Open runs among them stay, so
  // more than 20 records can remain.
  for (std::size_t i = 0; i + kKept < numbers.size(); ++i) {
    auto path = run_file_path(workflows_dir, workflow, numbers[i]);
    auto run = read_workflow_run(workflows_dir, workflow, numbers[i]);
    if (run && !run->ended) continue;  // an open run is someone's work in progress
    if (auto gone = remove_path(path); !gone) {
      // Stops at the first failure but leaves the loop rather than the function, so removals
      // already made are still logged.
      result = std::unexpected(std::move(gone.error()));
      break;
    }
    ++removed;
  }
  if (removed > 0)
    system::log_line("workflow", fmt::format("removed {} old runs of {} in {}", removed, workflow,
                                             workflows_dir.filename().string()));
  return result;
}

[[nodiscard]] std::expected<Run, std::string> create_waiting_run(const std::filesystem::path& workflows_dir,
                                                                 const Workflow& workflow, std::string_view source) {
  Run run;
  run.id = next_run_number(workflows_dir, workflow.id);
  run.workflow = workflow.id;
  run.source = std::string(source);
  run.started = run_clock_now();
  for (const auto& step : workflow.steps) {
    StepResult result;
    // A copy, so the record shows the step as it was at the start even if the workflow is edited
    // later.
    result.step = step;
    result.state = "waiting";
    run.steps.push_back(std::move(result));
  }
  // Saving first makes the new record count among those kept, and a failed save removes nothing.
  if (auto saved = save_run(workflows_dir, run); !saved) return std::unexpected(std::move(saved.error()));
  if (auto pruned = prune_old_runs(workflows_dir, workflow.id); !pruned)
    return std::unexpected(std::move(pruned.error()));
  return run;
}

namespace {

// The 1-based "step" of an "interrupted" object marker, when it is a non-negative integer.
std::optional<std::uint64_t> interrupted_step(const Run& run) {
  const Json* marker = run.extra.find("interrupted");
  if (!marker || !marker->is_object()) return std::nullopt;
  auto step = marker->find("step");
  if (step == marker->end() || !step->is_number_integer()) return std::nullopt;
  // Asked first because is_number_integer also holds for unsigned numbers, and one above the
  // signed 64-bit range would not fit the read below.
  if (step->is_number_unsigned()) return step->get<std::uint64_t>();
  auto n = step->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

}  // namespace

// Does not look at `stopped` or the markers, which run_status_word checks before asking. An ended
// run without steps counts as succeeded.
bool run_succeeded(const Run& run) {
  if (!run.ended) return false;
  for (const auto& step : run.steps) {
    bool ok = step.state == "succeeded" ||
              (step.state == "skipped" && (step.exit_code == 0 || step.extra.contains("skippedByDecision")));
    if (!ok) return false;
  }
  return true;
}

// The order of the tests is the rule, as the first match wins: a stopped run whose steps all
// succeeded is "stopped".
std::string_view run_status_word(const Run& run) {
  if (!run.ended) return "running";
  if (run.stopped) return "stopped";
  if (interrupted_step(run)) return "interrupted";
  if (const Json* skipped = run.extra.find("skippedPrevious"); skipped && !skipped->is_null()) return "skipped";
  if (run_succeeded(run)) return "succeeded";
  for (const auto& step : run.steps)
    if (step.state == "failed") return left_work_state(step) ? "waiting" : "failed";
  // Left for ended runs that have no failed step yet did not succeed either, such as one with a
  // step still "waiting".
  return "failed";
}

std::optional<std::size_t> run_was_interrupted(const Run& run) {
  auto step = interrupted_step(run);
  if (!step) return std::nullopt;
  // With three steps, a marker of 2 gives 1, 0 gives 0 and 9 gives 2. A run without steps gives 0,
  // which is not a valid index into them.
  std::uint64_t index = *step > 0 ? *step - 1 : 0;
  std::uint64_t last = run.steps.empty() ? 0 : run.steps.size() - 1;
  return static_cast<std::size_t>(std::min(index, last));
}

// Searches backwards through the first `upto` steps, capped at the number there are. A "mission"
// of another type or above the signed range does not end the search, which goes on to earlier
// steps.
std::optional<std::int64_t> latest_step_mission(std::span<const StepResult> steps, std::size_t upto) {
  auto considered = steps.first(std::min(upto, steps.size()));
  for (auto it = considered.rbegin(); it != considered.rend(); ++it) {
    const Json* found = it->extra.find("mission");
    if (!found) continue;
    const Json& mission = *found;
    if (mission.is_number_unsigned()) {
      auto n = mission.get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(n);
    } else if (mission.is_number_integer()) {
      return mission.get<std::int64_t>();
    }
  }
  return std::nullopt;
}

}  // namespace bm::workflow
