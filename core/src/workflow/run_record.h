#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"
#include "system/json_extra_keys.h"
#include "system/json_reader.h"
#include "system/json_writer.h"
#include "workflow/workflow_file.h"

namespace bm::workflow {

// The result of one step of a run, with the step as it was run.
struct StepResult {
  Step step;
  std::string state;                      // "running", "succeeded", "failed", "skipped", "waiting", or another word
  std::optional<std::int32_t> exit_code;  // key "exitCode"
  std::string output;
  bool truncated = false;         // the output was cut short
  std::optional<double> started;  // seconds since 2001-01-01 00:00:00 UTC
  std::optional<double> ended;
  system::ExtraKeys extra;  // the runner's own markers, such as "mission" and "leftWork"

  bool operator==(const StepResult&) const = default;
};

// One run record: `runs/<workflow>/<id>.json` in a project's workflows folder.
struct Run {
  std::int64_t id = 0;
  std::int64_t workflow = 0;
  std::string source;           // what started the run
  double started = 0;           // seconds since 2001-01-01 00:00:00 UTC
  std::optional<double> ended;  // none while the run goes on
  bool stopped = false;
  std::vector<StepResult> steps;
  system::ExtraKeys extra;  // run markers such as "interrupted" and "budgetStopReason"

  bool operator==(const Run&) const = default;
};

// Why a run's execution budget stopped it; stored as the run's "budgetStopReason".
enum class BudgetStop { CallLimitReached, FailureLimitReached, DurationLimitReached, CostLimitReached };
std::string_view budget_stop_reason_word(BudgetStop reason);

[[nodiscard]] std::expected<StepResult, std::string> read_step_result(system::JsonReader& reader);
[[nodiscard]] std::expected<Run, std::string> read_run(system::JsonReader& reader);
// Writes the "steps" entry, key and array, into the object being written.
void write_run_steps(system::JsonWriter& out, std::span<const StepResult> steps);
void write_run(const Run& run, system::JsonWriter& out);

// Now in the unit of stored times: seconds since 2001-01-01 00:00:00 UTC, -978307200
// when the clock reads before 1970.
double run_clock_now();

// `runs/<workflow>` inside the workflows folder: the run records and control files.
std::filesystem::path runs_dir(const std::filesystem::path& workflows_dir, std::int64_t workflow);
// `runs/<workflow>/<run>.json` inside the workflows folder.
std::filesystem::path run_file_path(const std::filesystem::path& workflows_dir, std::int64_t workflow,
                                    std::int64_t run);
// The run at `path`; nothing when the file cannot be read (quietly) or does not parse
// (with one log line naming the file within its workflows folder). Never changes it.
std::optional<Run> read_run_file(const std::filesystem::path& path);
// Run `run` of the workflow, read as `read_run_file` reads it.
std::optional<Run> read_workflow_run(const std::filesystem::path& workflows_dir, std::int64_t workflow,
                                     std::int64_t run);
// Writes the run's record whole (temporary sibling and rename), creating missing
// folders; a failed write leaves the old record and gives "The workflow could not be saved.".
[[nodiscard]] std::expected<void, std::string> save_run(const std::filesystem::path& workflows_dir, const Run& run);

// The greatest run number of the workflow plus one; 1 when it has none.
std::int64_t next_run_number(const std::filesystem::path& workflows_dir, std::int64_t workflow);
// At most `count` run records of the workflow, newest (highest run number) first;
// records that cannot be read are passed over.
std::vector<Run> list_workflow_runs(const std::filesystem::path& workflows_dir, std::int64_t workflow,
                                    std::size_t count);
// Keeps the 20 newest run numbers; of the older ones, removes the records that ended or
// do not read, leaving open runs. Logs "removed {} old runs of {} in {}" when it removed
// any; the first removal error is the result.
[[nodiscard]] std::expected<void, std::string> prune_old_runs(const std::filesystem::path& workflows_dir,
                                                              std::int64_t workflow);
// Saves the open record of a run about to start (every step "waiting") under the next
// run number and prunes old records; a prune error is returned though the record stays.
[[nodiscard]] std::expected<Run, std::string> create_waiting_run(const std::filesystem::path& workflows_dir,
                                                                 const Workflow& workflow, std::string_view source);

// The run's one status word: "running", "stopped", "interrupted", "skipped",
// "succeeded", "failed" or "waiting" (the first failed step left work behind).
std::string_view run_status_word(const Run& run);
// Ended, and every step succeeded, or was skipped by its check (exit code 0) or by a decision.
bool run_succeeded(const Run& run);
// The 0-based step at which the run was interrupted: its "interrupted" marker's 1-based
// integer "step", less one, within the steps; none without such a marker.
std::optional<std::size_t> run_was_interrupted(const Run& run);

// The mission that the latest of the first `upto` steps started: the last integer
// "mission" among their extra keys that fits a signed 64-bit number.
std::optional<std::int64_t> latest_step_mission(std::span<const StepResult> steps, std::size_t upto);

}  // namespace bm::workflow
