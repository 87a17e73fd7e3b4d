#include "workflow/run_record.h"

#include <fmt/format.h>

#include <limits>

#include "workflow/record_fields.h"
#include "workflow/store_file.h"

namespace bm::workflow {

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

constexpr Field<StepResult> kStepResultFields[] = {
    {"step", read_member<&StepResult::step>, true},
    {"state", read_member<&StepResult::state>, true},
    {"exitCode", read_member<&StepResult::exit_code>},
    {"output", read_member<&StepResult::output>, true},
    {"truncated", read_member<&StepResult::truncated>, true},
    {"started", read_member<&StepResult::started>},
    {"ended", read_member<&StepResult::ended>},
};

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

std::filesystem::path run_file_path(const std::filesystem::path& workflows_dir, std::int64_t workflow,
                                    std::int64_t run) {
  return workflows_dir / "runs" / std::to_string(workflow) / fmt::format("{}.json", run);
}

std::optional<Run> read_run_file(const std::filesystem::path& path) { return read_store_file<Run>(path, read_run); }

[[nodiscard]] std::expected<void, std::string> save_run(const std::filesystem::path& workflows_dir, const Run& run) {
  return write_store_file(run_file_path(workflows_dir, run.workflow, run.id),
                          [&](system::JsonWriter& out) { write_run(run, out); });
}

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
