/*
 * Builds the text that describes one workflow and its newest run. workflow_get loads the
 * definition through load_workflow_arg and collects lines in order: heading, steps, linked
 * documents, then the last run with each step's result and any suggested ticket. The call is not
 * purely a read, because it may first clean up an abandoned run. The helpers turn loosely typed
 * JSON into text or numbers and fall back to empty text or 0 rather than fail.
 */
#include "tools/workflow_get.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "bot/bot_folders.h"
#include "hub/doc_store.h"
#include "hub/issue_store.h"
#include "mission/workflow_steps/step_command.h"
#include "store/store_missions.h"
#include "subcommands/workflow_run_command.h"
#include "system/text.h"
#include "tools/issue_text.h"
#include "tools/workflow_tools.h"
#include "workflow/left_work.h"
#include "workflow/run_adoption.h"
#include "workflow/run_lock.h"
#include "workflow/run_record.h"
#include "workflow/scheduled.h"
#include "system/tool_argument.h"

namespace bm::mcp {

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// How much of each step's output is shown, counted in characters and not bytes, taken from the
// end.
constexpr std::size_t kOutputTail = 2000;

// A JSON number as a workflow number: integers as they are (past the signed range
// clamped), fractions toward zero, NaN 0.
std::int64_t workflow_number(const Json& value) {
  // The caller must have made sure the value is a number, since reading anything else as a double
  // below would throw.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    return n > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  double d = std::trunc(value.get<double>());
  if (std::isnan(d)) return 0;
  // The bound rounds to 2^63 as a double, so equality must clamp as well; the cast below is
  // undefined for values out of range.
  if (d >= 9223372036854775807.0) return kMax;
  if (d <= -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(d);
}

// Takes a null pointer, so the result of extra.find can be passed in directly; a missing or
// non-text field reads as empty.
std::string trimmed_text(const Json* value) {
  if (!value || !value->is_string()) return {};
  return std::string(system::trim(value->get_ref<const std::string&>()));
}

std::string ref_text(const workflow::Step& step) {
  std::string ref = trimmed_text(step.extra.find("ref"));
  return ref.empty() ? std::string() : fmt::format(" (ref {})", ref);
}

// Shows one step on one heading. The kinds emit, shell and agent have their own form, and any
// other kind is written as a bot step.
std::string step_text(const workflow::Step& step) {
  if (step.kind == "emit")
    return fmt::format("emit {}{}: {}", trimmed_text(step.extra.find("topic")), ref_text(step),
                       trimmed_text(step.extra.find("message")));
  if (step.kind == "shell") return "shell: " + step.command.value_or("");
  if (step.kind == "agent") {
    std::string effort;
    if (step.effort && *step.effort != "default") effort = fmt::format(" (effort {})", *step.effort);
    std::string check;
    if (step.unless) {
      // A blank check is treated like none, so no empty "skipped when" note appears.
      std::string_view unless = system::trim(*step.unless);
      if (!unless.empty()) check = fmt::format(" (skipped when this ends with 0: {})", unless);
    }
    // goal_loop is optional, and comparing it with true makes an unset value count as off.
    return fmt::format("agent {}{}{}{}: {}", step.engine.value_or(""), effort,
                       step.goal_loop == true ? " (goal loop)" : "", check, step.prompt.value_or(""));
  }
  std::string channel = trimmed_text(step.extra.find("channel"));
  return fmt::format("bot @{}{}{}{}: {}", step.bot.value_or(""), channel.empty() ? "" : " in #" + channel,
                     ref_text(step), step.wait == true ? " (waits until merged)" : "", step.prompt.value_or(""));
}

// One line per existing document the steps' texts link to as "[[name]]".
std::vector<std::string> linked_document_lines(const fs::path& hub, const std::vector<workflow::Step>& steps) {
  // All texts are joined so that the links are collected in one go; the line break keeps the end
  // of one step's text apart from the start of the next.
  std::string texts;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    texts += (i ? "\n" : "") + (step.kind == "shell" ? step.command.value_or("") : step.prompt.value_or(""));
  }
  std::vector<std::string> lines;
  // Names without a readable document are left out, so the list holds only what doc_read could be
  // asked for.
  for (const auto& name : mission::linked_document_names(texts))
    if (hub::read_doc(hub, name)) lines.push_back("- " + name);
  return lines;
}

// The order of the tests sets which state wins: a merged mission stays "merged" even with a
// startError, and "stuck" comes before "blocked". Missing or oddly typed fields are passed over
// until "working" is left, while a mission that cannot be read is "gone".
std::string mission_state_word(const HubContext& project, std::int64_t number) {
  auto mission = read_mission_json(project, number);
  if (!mission) return "gone";
  auto is = [&](std::string_view key) { return mission->contains(key) ? &(*mission)[std::string(key)] : nullptr; };
  if (const Json* status = is("status"); status && status->is_string() && status->get<std::string>() == "merged")
    return "merged";
  if (const Json* stuck = is("stuck"); stuck && stuck->is_boolean() && stuck->get<bool>()) return "stuck";
  // Any value but null counts here, whatever its type.
  if (const Json* error = is("startError"); error && !error->is_null()) return "stuck";
  if (const Json* blocked = is("blocked"); blocked && !blocked->is_null()) return "blocked";
  return "working";
}

// Seconds between two times, rounded half away from zero and kept in range.
std::int64_t whole_seconds(double seconds) {
  double rounded = std::round(seconds);
  if (std::isnan(rounded)) return 0;
  if (rounded >= 9223372036854775807.0) return kMax;
  if (rounded <= -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(rounded);
}

// The last `count` characters of a text, or all of it.
std::string last_chars(std::string_view text, std::size_t count) {
  std::size_t total = system::utf8_char_count(text);
  if (total <= count) return std::string(text);
  std::size_t skip = total - count, at = 0;
  // Steps over whole UTF-8 characters: after each lead byte the inner loop skips the continuation
  // bytes, so the cut never lands inside a character. For "aéb" and a count of 1, two characters
  // are skipped, `at` goes to 1 and then to 3, and "b" remains.
  for (std::size_t seen = 0; at < text.size() && seen < skip; ++seen) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(at));
}

// Adds one line for the step and, if there is any output, one more entry with its tail. With state
// "ok" a line may read "2. [ok] mission AB-7 merged, exit 0, took 12s"; parts without data are
// left out.
void add_step_result(std::vector<std::string>& lines, const HubContext& project, const std::string& prefix,
                     std::size_t number, const workflow::StepResult& result) {
  std::vector<std::string> parts;
  // An unsigned number past the signed range is skipped, as it would not survive the conversion to
  // int64 below.
  if (const Json* mission = result.extra.find("mission");
      mission && mission->is_number_integer() &&
      (!mission->is_number_unsigned() || mission->get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax))) {
    auto id = mission->get<std::int64_t>();
    parts.push_back(fmt::format("mission {}-{} {}", prefix, id, mission_state_word(project, id)));
  }
  if (result.exit_code) parts.push_back(fmt::format("exit {}", *result.exit_code));
  if (result.started && result.ended)
    parts.push_back(fmt::format("took {}s", whole_seconds(*result.ended - *result.started)));
  if (const Json* effort = result.extra.find("effort");
      effort && effort->is_string() && effort->get_ref<const std::string&>() != "default")
    parts.push_back("effort " + effort->get<std::string>());
  if (auto left = workflow::left_work_state(result))
    parts.push_back("waits for uncommitted work: " + workflow::describe_left_work(*left));
  std::string joined;
  // The first part is set off by a space and later ones by a comma, so a step without parts ends
  // right after its state.
  for (const auto& part : parts) joined += (joined.empty() ? " " : ", ") + part;
  lines.push_back(fmt::format("{}. [{}]{}", number, result.state, joined));
  std::string_view output = system::trim(result.output);
  if (!output.empty()) lines.push_back(last_chars(output, kOutputTail));
}

// Gives 0 for anything that is not an integer in the signed range. Unlike workflow_number it
// neither clamps nor cuts fractions: 7.9 becomes 0 here and 7 there.
std::int64_t ticket_number(const Json& id) {
  if (id.is_number_unsigned())
    return id.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax) ? id.get<std::int64_t>() : 0;
  if (id.is_number_integer()) return id.get<std::int64_t>();
  return 0;
}

}  // namespace

// Accepts any JSON number as the id, so 7.9 loads workflow 7. A missing or non-numeric id and an
// unknown workflow give different errors.
std::expected<workflow::Workflow, std::string> load_workflow_arg(const Json& args, const fs::path& workflows) {
  if (!args.is_object() || !args.contains("id") || !args["id"].is_number())
    return std::unexpected(system::argument_problem(args, "id", system::ArgumentKind::number));
  std::int64_t id = workflow_number(args["id"]);
  auto definition = workflow::read_workflow_file(workflows, id);
  if (!definition)
    return std::unexpected(fmt::format("There is no workflow {}. workflow_list shows the project's workflows.", id));
  return std::move(*definition);
}

std::expected<std::string, std::string> workflow_get(const HubContext& project, const Json& args) {
  const fs::path workflows = hub_workflows_dir(project.hub_dir);
  auto loaded = load_workflow_arg(args, workflows);
  if (!loaded) return std::unexpected(loaded.error());
  const workflow::Workflow& definition = *loaded;
  const std::int64_t id = definition.id;

  // Stays empty unless the routine is daily with a valid schedule, so other workflows say nothing
  // about retries.
  std::string retry;
  if (definition.routine.kind == "daily" && workflow::schedule_is_valid(definition.routine))
    retry = workflow_retries_off(definition) ? ", retry after a failure off"
                                             : ", a failed run is run once more 6 hours later";
  std::vector<std::string> lines;
  // An unset `suggests` counts as on, because only an explicit false gives the "suggestions off"
  // text.
  lines.push_back(fmt::format(
      "workflow {} {} (wf:{}), routine {}{}{}{}{}", id, definition.name, id,
      workflow::describe_schedule(definition.routine), definition.pin_time ? ", time pinned" : "",
      definition.suggests == false ? ", suggestions off" : ", a run that succeeds leaves its recommended follow-up on the board",
      retry,
      describe_workflow_watchers(workflow_watchers(bot::list_bots(bot::hub_bots_location(project.hub_dir)), id),
                                 definition) +
          describe_workflow_trigger(definition)));
  lines.push_back("steps:");
  for (std::size_t i = 0; i < definition.steps.size(); ++i)
    lines.push_back(fmt::format("{}. {}", i + 1, step_text(definition.steps[i])));
  auto documents = linked_document_lines(project.hub_dir, definition.steps);
  if (!documents.empty()) {
    lines.push_back("linked documents (agent steps are handed their text; read them with doc_read):");
    lines.insert(lines.end(), documents.begin(), documents.end());
  }

  // Has to run before the runs are listed, so that the run shown below is read after the clean-up.
  // A run whose lock holder is alive is left alone. The result is ignored on purpose of the call:
  // the description is given whether or not the clean-up worked.
  if (!workflow::run_lock_holder_alive(workflows, id)) (void)workflow::cleanup_abandoned_run(workflows, id);
  auto newest = workflow::list_workflow_runs(workflows, id, 1);
  if (!newest.empty()) {
    const workflow::Run& run = newest.front();
    // The empty entry becomes a blank line between the definition and the last run.
    lines.emplace_back();
    lines.push_back(fmt::format("last run {} ({}, started {}): {}", run.id, run.source, hub_time_text(run.started),
                                describe_run_status(run)));
    const std::string prefix = hub::ticket_prefix(project.hub_dir);
    for (std::size_t i = 0; i < run.steps.size(); ++i) add_step_result(lines, project, prefix, i + 1, run.steps[i]);
    if (const Json* ticket = run.extra.find("ticket"); ticket && ticket->is_object()) {
      // An incomplete ticket is still reported, with number 0 or an empty title in place of what
      // is missing.
      std::int64_t number = ticket->contains("id") ? ticket_number((*ticket)["id"]) : 0;
      std::string title;
      if (ticket->contains("title") && (*ticket)["title"].is_string()) title = (*ticket)["title"].get<std::string>();
      lines.push_back(fmt::format("left suggested ticket #{}: {}", number, title));
    }
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

}  // namespace bm::mcp
