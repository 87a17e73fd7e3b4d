/*
 * Brings a registered workflow in line with a JSON definition file of the same name. Each setting
 * is compared on its own, and where an earlier version of the file is given, a setting that did
 * not change between the two versions keeps its registered value, so edits made outside the file
 * survive. The new file is read and parsed first, then the workflow is looked up, changed in
 * memory and saved once at the end. An error on the way returns 1 before the save, and a run that
 * changes nothing writes no file.
 */
#include "subcommands/workflow_refresh_command.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hub/hub_folders.h"
#include "subcommands/workflow_run_command.h"
#include "system/json_reader.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "tools/workflow_rules.h"
#include "workflow/record_fields.h"
#include "workflow/scheduled.h"
#include "workflow/workflow_file.h"
#include "workflow/workflow_store.h"

namespace bm::mcp {

namespace {

namespace fs = std::filesystem;
using workflow::Status;

constexpr std::string_view kUsage =
    "Usage: brindlemor-zor workflow refresh <project path> <workflow.json> [<workflow.json before the change>]";

// Stands for a definition without a "routine" key. Such a file therefore asks for no schedule and
// can replace a registered one.
workflow::Routine none_routine() {
  workflow::Routine routine;
  routine.kind = "none";
  return routine;
}

// A repository's workflow file: what a person or an agent keeps of a workflow in git.
struct Definition {
  std::string name;
  std::vector<workflow::Step> steps;
  workflow::Routine routine = none_routine();
  std::optional<std::string> folder;
  // Three states each: absent, true and false. The helpers suggests_on and retries_off reduce them
  // to two, with absent counting the same as true.
  std::optional<bool> suggests;
  std::optional<bool> retries;
};

Status read_steps(system::JsonReader& reader, Definition& out) {
  auto steps = workflow::read_step_list(reader);
  if (!steps) return std::unexpected(std::move(steps.error()));
  out.steps = std::move(*steps);
  return {};
}

Status read_routine(system::JsonReader& reader, Definition& out) {
  auto routine = workflow::read_routine(reader);
  if (!routine) return std::unexpected(std::move(routine.error()));
  out.routine = std::move(*routine);
  return {};
}

// Each row ties a JSON key to a function that fills one member. Steps and routine go through the
// adapters above because their readers return a value instead of filling the record.
constexpr workflow::Field<Definition> kDefinitionFields[] = {
    {"name", workflow::read_member<&Definition::name>, true},
    {"steps", read_steps},
    {"routine", read_routine},
    {"folder", workflow::read_member<&Definition::folder>},
    {"suggests", workflow::read_member<&Definition::suggests>},
    {"retries", workflow::read_member<&Definition::retries>},
};

std::expected<Definition, std::string> parse_definition(std::string_view text) {
  system::JsonReader reader(text);
  Definition definition;
  // Unknown keys are skipped, but no key may be given twice.
  auto read = workflow::read_record<Definition>(reader, kDefinitionFields, definition, {.any_repeat_fails = true});
  if (!read) return std::unexpected(std::move(read.error()));
  // Anything but the end after the object makes the whole file invalid, such as a second object.
  if (auto end = reader.expect_end(); !end) return std::unexpected(std::move(end.error()));
  return definition;
}

std::expected<std::string, std::string> read_text(const fs::path& path) {
  std::error_code ec;
  // On Linux a folder can be opened for reading and fails only at the read, so it is ruled out
  // first to give a clear message.
  if (fs::is_directory(path, ec)) return std::unexpected(std::make_error_code(std::errc::is_a_directory).message());
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file sets the fail state on `text`, not on `in`, so it comes back as empty text and
  // is left for the parser to judge.
  if (in.bad()) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  return text.str();
}

// Blank folder text counts as no folder.
std::optional<std::string> folder_of(const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  std::string_view trimmed = system::trim(*folder);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Comparing an optional with false makes only a stored false count as off; an absent value differs
// from false and so reads as on.
bool suggests_on(const Definition& definition) { return definition.suggests != false; }
bool retries_off(const Definition& definition) { return definition.retries == false; }

}  // namespace

int workflow_refresh_command(const Invocation& call) {
  const Io& io = call.io;
  if (call.args.size() != 2 && call.args.size() != 3) {
    io.err << kUsage << '\n' << std::flush;
    return 1;
  }
  const fs::path workflows = hub_workflows_dir(hub::hub_dir_for_project(call.args[0], system::data_dir()));
  const std::string& file = call.args[1];

  auto text = read_text(file);
  if (!text) {
    system::log_line("workflow", fmt::format("refresh failed: could not read {}: {}", file, text.error()));
    io.err << fmt::format("could not read {}: {}\n", file, text.error()) << std::flush;
    return 1;
  }
  auto definition = parse_definition(*text);
  if (!definition) {
    system::log_line("workflow", fmt::format("refresh failed: invalid workflow json {}: {}", file, definition.error()));
    io.err << fmt::format("invalid workflow json {}: {}\n", file, definition.error()) << std::flush;
    return 1;
  }
  // A before file that cannot be read or parsed is as good as none.
  std::optional<Definition> before;
  // With `before` left empty the comparisons below have no earlier version to go by, and every
  // setting that differs from the file is overwritten.
  if (call.args.size() == 3) {
    if (auto was = read_text(call.args[2])) {
      if (auto parsed = parse_definition(*was)) before = std::move(*parsed);
    }
  }

  std::optional<workflow::Workflow> found;
  for (auto& listed : workflow::list_workflows(workflows)) {
    // Names must match exactly. If several workflows share the name, the first one listed is taken
    // and the others stay untouched.
    if (listed.name == definition->name) {
      found = std::move(listed);
      break;
    }
  }
  if (!found) {
    io.out << fmt::format("not registered: {} (add it with zor workflow put)\n", definition->name) << std::flush;
    // A file whose workflow is not registered is no failure: it is told on the output and ends
    // with 0.
    return 0;
  }
  workflow::Workflow& registered = *found;
  bool changed = false;

  // With steps A before, A in the file and B registered, the file did not change and B stays. With
  // A before, C in the file and B registered, C wins.
  if (!(before && before->steps == definition->steps) && registered.steps != definition->steps) {
    // The check needs the registered steps as they were, so it runs before they are replaced. A
    // refusal returns with nothing saved, including the other settings in the file.
    if (auto refusal = check_new_shell_steps(definition->steps, registered.steps, "file")) {
      system::log_line("workflow", fmt::format("refresh refused new shell step for {}: {}", registered.name, *refusal));
      io.err << *refusal << '\n' << std::flush;
      return 1;
    }
    registered.steps = definition->steps;
    changed = true;
  }
  if (!(before && before->routine == definition->routine) && registered.routine != definition->routine) {
    registered.routine = definition->routine;
    changed = true;
  }
  const auto wanted_folder = folder_of(definition->folder);
  // All three folders are compared in trimmed form, so " docs " equals "docs" and a blank one
  // equals none. A difference in blanks alone does not cause a save.
  if (!(before && folder_of(before->folder) == wanted_folder) && folder_of(registered.folder) != wanted_folder) {
    registered.folder = wanted_folder;
    changed = true;
  }
  // The meaning is compared, not the stored form: going from no "suggests" key to true is no
  // change in the file.
  if (!before || suggests_on(*before) != suggests_on(*definition)) {
    // On is the default, so it is stored as no setting; only off is written out.
    std::optional<bool> wanted = suggests_on(*definition) ? std::nullopt : std::optional<bool>(false);
    // A registered true differs from the wanted empty value, so it is rewritten to no setting and
    // counts as a change.
    if (registered.suggests != wanted) {
      registered.suggests = wanted;
      changed = true;
    }
  }
  if (!before || retries_off(*before) != retries_off(*definition)) {
    // The same rule as for suggests: only off is stored, as false, and the default is stored as no
    // setting.
    std::optional<bool> wanted = retries_off(*definition) ? std::optional<bool>(false) : std::nullopt;
    if (registered.retries != wanted) {
      registered.retries = wanted;
      changed = true;
    }
    // A "retries" entry among the extra fields is dropped as well, so that the setting is kept in
    // one place. Its removal alone is enough to cause a save.
    if (registered.extra.remove("retries")) changed = true;
  }

  if (!changed) {
    io.out << fmt::format("workflow {} unchanged: {}\n", registered.id, registered.name) << std::flush;
    return 0;
  }
  auto saved = workflow::save_workflow_file(workflows, registered);
  if (!saved) {
    system::log_line("workflow", fmt::format("refresh save failed for {}: {}", registered.name, saved.error()));
    io.err << saved.error() << '\n' << std::flush;
    return 1;
  }
  // The messages from here on use the record that the save returned, not the copy changed above.
  system::log_line("workflow",
                   fmt::format("refreshed workflow {} '{}' in {}", saved->id, saved->name, workflows.string()));
  io.out << fmt::format("workflow {} updated: {}, routine {}\n", saved->id, saved->name,
                        workflow::describe_schedule(saved->routine))
         << std::flush;
  return 0;
}

}  // namespace bm::mcp
