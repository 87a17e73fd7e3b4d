/*
 * Moves workflow definitions between JSON text and the Step, Routine and Workflow records. Reading
 * is driven by field tables that pair a key with a member, and a workflow's steps and routine are
 * read by their own readers from the same JsonReader. Writing is spelled out by hand in a fixed
 * key order. A new field therefore needs both a table entry and a line in its writer: without the
 * first its key ends up in extra, without the second its value is dropped on the next save. The
 * path and file functions at the end join these readers and writers to numbered files in a
 * project's folder.
 */
#include "workflow/workflow_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "hub/hub_folders.h"
#include "workflow/record_fields.h"
#include "workflow/store_file.h"

namespace bm::workflow {

// Nested records, read through the same overload set as plain values.
Status read_into(JsonReader& reader, std::vector<Step>& out) {
  // The list is moved into out only once it has been read whole, so a failing step leaves out as
  // it was.
  auto steps = read_step_list(reader);
  if (!steps) return std::unexpected(std::move(steps.error()));
  out = std::move(*steps);
  return {};
}

Status read_into(JsonReader& reader, Routine& out) {
  auto routine = read_routine(reader);
  if (!routine) return std::unexpected(std::move(routine.error()));
  out = std::move(*routine);
  return {};
}

namespace {

// In these three tables the keys flagged true are the ones the writers below put out
// unconditionally; the others may be absent from a written file.
constexpr Field<Step> kStepFields[] = {
    {"kind", read_member<&Step::kind>, true},    {"command", read_member<&Step::command>},
    {"engine", read_member<&Step::engine>},      {"bot", read_member<&Step::bot>},
    {"prompt", read_member<&Step::prompt>},      {"effort", read_member<&Step::effort>},
    {"unless", read_member<&Step::unless>},      {"wait", read_member<&Step::wait>},
    {"goalLoop", read_member<&Step::goal_loop>},
};

constexpr Field<Routine> kRoutineFields[] = {
    {"kind", read_member<&Routine::kind>, true}, {"weekdays", read_member<&Routine::weekdays>},
    {"hour", read_member<&Routine::hour>},       {"minute", read_member<&Routine::minute>},
    {"minutes", read_member<&Routine::minutes>}, {"from", read_member<&Routine::from>},
    {"to", read_member<&Routine::to>},
};

constexpr Field<Workflow> kWorkflowFields[] = {
    {"id", read_member<&Workflow::id>, true},
    {"name", read_member<&Workflow::name>, true},
    {"steps", read_member<&Workflow::steps>, true},
    {"routine", read_member<&Workflow::routine>, true},
    {"created", read_member<&Workflow::created>, true},
    {"folder", read_member<&Workflow::folder>},
    {"suggests", read_member<&Workflow::suggests>},
    {"retries", read_member<&Workflow::retries>},
    {"pin_time", read_member<&Workflow::pin_time>, false, "pinTime"},
};

}  // namespace

[[nodiscard]] std::expected<Step, std::string> read_step(JsonReader& reader) {
  Step step;
  auto read = read_record<Step>(reader, kStepFields, step, {.extra = &step.extra});
  if (!read) return std::unexpected(std::move(read.error()));
  return step;
}

[[nodiscard]] std::expected<Step, std::string> read_step_value(Json value) {
  // Arrays are refused here: a step travels only as an object.
  if (!value.is_object()) {
    // The value becomes text again only so that a reader can word the type error the way it does
    // for other input.
    std::string text = value.dump();
    JsonReader reader(text);
    return std::unexpected(reader.type_error("a step object"));
  }
  // Going back through text lets a parsed value take the same path as a step in a file, with the
  // same table and the same errors. The text is declared before the reader and so outlives it.
  std::string text = value.dump();
  JsonReader reader(text);
  auto step = read_step(reader);
  if (!step) return step;
  if (auto end = reader.expect_end(); !end) return std::unexpected(std::move(end.error()));
  return step;
}

[[nodiscard]] std::expected<std::vector<Step>, std::string> read_step_list(JsonReader& reader) {
  // The array reader is handed read_step for its elements, so a list has no step rules of its own.
  return system::read_array_of(reader, read_step);
}

[[nodiscard]] std::expected<Routine, std::string> read_routine(JsonReader& reader) {
  Routine routine;
  auto read = read_record<Routine>(reader, kRoutineFields, routine, {.extra = &routine.extra});
  if (!read) return std::unexpected(std::move(read.error()));
  return routine;
}

[[nodiscard]] std::expected<Workflow, std::string> read_workflow(JsonReader& reader) {
  Workflow workflow;
  auto read = read_record<Workflow>(reader, kWorkflowFields, workflow, {.extra = &workflow.extra});
  if (!read) return std::unexpected(std::move(read.error()));
  return workflow;
}

void write_step(const Step& step, system::JsonWriter& out) {
  out.begin_object();
  out.key("kind");
  out.string(step.kind);
  out.entry_if("command", step.command);
  out.entry_if("engine", step.engine);
  out.entry_if("bot", step.bot);
  out.entry_if("prompt", step.prompt);
  out.entry_if("effort", step.effort);
  out.entry_if("unless", step.unless);
  out.entry_if("wait", step.wait);
  out.entry_if("goalLoop", step.goal_loop);
  out.entries(step.extra);
  out.end_object();
}

void write_routine(const Routine& routine, system::JsonWriter& out) {
  out.begin_object();
  out.key("kind");
  out.string(routine.kind);
  // An unset list writes no key at all, while a set but empty one writes [], so the two stay
  // distinct in the file.
  if (routine.weekdays) {
    out.key("weekdays");
    out.begin_array();
    for (auto day : *routine.weekdays) out.integer(day);
    out.end_array();
  }
  out.entry_if("hour", routine.hour);
  out.entry_if("minute", routine.minute);
  out.entry_if("minutes", routine.minutes);
  out.entry_if("from", routine.from);
  out.entry_if("to", routine.to);
  out.entries(routine.extra);
  out.end_object();
}

void write_workflow(const Workflow& workflow, system::JsonWriter& out) {
  out.begin_object();
  out.key("id");
  out.integer(workflow.id);
  out.key("name");
  out.string(workflow.name);
  out.key("steps");
  out.begin_array();
  // Steps and routine write their own braces into the same writer, so the key or the open array
  // must already be in place when they are called.
  for (const auto& step : workflow.steps) write_step(step, out);
  out.end_array();
  out.key("routine");
  write_routine(workflow.routine, out);
  out.key("created");
  out.number(workflow.created);
  out.entry_if("folder", workflow.folder);
  out.entry_if("suggests", workflow.suggests);
  out.entry_if("retries", workflow.retries);
  // Only true is written, and only under this spelling: a file read with "pinTime" comes out with
  // "pin_time". Leaving the key out stands for false, the member's default.
  if (workflow.pin_time) {
    out.key("pin_time");
    out.boolean(true);
  }
  out.entries(workflow.extra);
  out.end_object();
}

std::filesystem::path workflow_file_path(const std::filesystem::path& workflows_dir, std::int64_t id) {
  return workflows_dir / fmt::format("{}.json", id);
}

std::optional<Workflow> read_workflow_file(const std::filesystem::path& workflows_dir, std::int64_t id) {
  auto path = workflow_file_path(workflows_dir, id);
  // The number only picks the file; the id in the returned record is the one stored inside it.
  return read_store_file<Workflow>(path, read_workflow);
}

std::vector<Workflow> list_workflows(const std::filesystem::path& workflows_dir) {
  auto files = hub::numbered_json_files(workflows_dir);
  // The sort is by number, not by name, so 10.json comes after 9.json instead of right after
  // 1.json.
  std::ranges::sort(files, {}, [](const auto& file) { return file.first; });
  std::vector<Workflow> workflows;
  // A definition that cannot be read is left out and the rest are still listed, so the result can
  // be shorter than files.
  for (const auto& [id, path] : files)
    if (auto workflow = read_workflow_file(workflows_dir, id)) workflows.push_back(std::move(*workflow));
  return workflows;
}

[[nodiscard]] std::expected<std::filesystem::path, std::string> workflows_dir_in(const std::filesystem::path& base,
                                                                   std::string_view project_key) {
  // The key must be checked before the join, because an absolute path on the right of "/" would
  // replace base altogether.
  if (!hub::is_project_key(project_key)) return std::unexpected(std::string("There is no such project."));
  return base / "workflows" / std::filesystem::path(std::string(project_key));
}

[[nodiscard]] std::expected<void, std::string> write_workflow_file(const Workflow& workflow, const std::filesystem::path& path) {
  // No folder is passed here, unlike in write_workflow_json, which replaces its target by a
  // rename. Since this one writes in place, a reader could meet a half-written file; use the other
  // to replace a definition that may be in use.
  return write_store_file(path, [&](system::JsonWriter& out) { write_workflow(workflow, out); });
}

}  // namespace bm::workflow
