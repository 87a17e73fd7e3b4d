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

// `runs/<workflow>/<run>.json` inside the workflows folder.
std::filesystem::path run_file_path(const std::filesystem::path& workflows_dir, std::int64_t workflow,
                                    std::int64_t run);
// The run at `path`; nothing when the file cannot be read (quietly) or does not parse
// (with one log line). The file is never changed.
std::optional<Run> read_run_file(const std::filesystem::path& path);
// Writes the run's record in place, creating missing folders; a failed write leaves
// no file and gives "The workflow could not be saved.".
[[nodiscard]] std::expected<void, std::string> save_run(const std::filesystem::path& workflows_dir, const Run& run);

// The mission that the latest of the first `upto` steps started: the last integer
// "mission" among their extra keys that fits a signed 64-bit number.
std::optional<std::int64_t> latest_step_mission(std::span<const StepResult> steps, std::size_t upto);

}  // namespace bm::workflow
