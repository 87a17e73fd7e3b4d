#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/json.h"
#include "system/json_extra_keys.h"
#include "system/json_reader.h"
#include "system/json_writer.h"

namespace bm::workflow {

// Every record here keeps the keys it does not know in `extra` (an ordered JSON
// object) and writes them back after its own keys, so other areas can store their
// fields in these files without this form knowing them.

// One step of a workflow, as defined and as carried inside each run record.
struct Step {
  std::string kind;  // "shell", "agent", "bot", "decide", "emit", or any other word
  std::optional<std::string> command;
  std::optional<std::string> engine;
  std::optional<std::string> bot;
  std::optional<std::string> prompt;
  std::optional<std::string> effort;
  std::optional<std::string> unless;
  std::optional<bool> wait;
  std::optional<bool> goal_loop;  // key "goalLoop"
  system::ExtraKeys extra;

  bool operator==(const Step&) const = default;
};

// The schedule of a workflow; kind "none" means it has none.
struct Routine {
  std::string kind;
  std::optional<std::vector<std::int64_t>> weekdays;  // 1 = Sunday .. 7 = Saturday
  std::optional<std::int64_t> hour;
  std::optional<std::int64_t> minute;
  std::optional<std::int64_t> minutes;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  system::ExtraKeys extra;

  bool operator==(const Routine&) const = default;
};

// One workflow definition file.
struct Workflow {
  std::int64_t id = 0;
  std::string name;
  std::vector<Step> steps;
  Routine routine;
  double created = 0;  // seconds since 2001-01-01 00:00:00 UTC
  std::optional<std::string> folder;
  std::optional<bool> suggests;
  std::optional<bool> retries;
  bool pin_time = false;  // also read under "pinTime"
  system::ExtraKeys extra;

  bool operator==(const Workflow&) const = default;
};

// Readers take the JSON reader standing at the record's value.
[[nodiscard]] std::expected<Step, std::string> read_step(system::JsonReader& reader);
[[nodiscard]] std::expected<std::vector<Step>, std::string> read_step_list(system::JsonReader& reader);
// One step held as a parsed value (a shared workflow's step inside a template payload);
// only an object is a step.
[[nodiscard]] std::expected<Step, std::string> read_step_value(Json value);
[[nodiscard]] std::expected<Routine, std::string> read_routine(system::JsonReader& reader);
[[nodiscard]] std::expected<Workflow, std::string> read_workflow(system::JsonReader& reader);

void write_step(const Step& step, system::JsonWriter& out);
void write_routine(const Routine& routine, system::JsonWriter& out);
void write_workflow(const Workflow& workflow, system::JsonWriter& out);

// The definition file of workflow `id` in a project's workflows folder.
std::filesystem::path workflow_file_path(const std::filesystem::path& workflows_dir, std::int64_t id);

// Reads workflow `id` from the project's workflows folder. An unreadable file gives
// nothing quietly; a file that does not parse gives nothing and one log line.
std::optional<Workflow> read_workflow_file(const std::filesystem::path& workflows_dir, std::int64_t id);

// Every readable definition of the folder, by ascending number of its "<number>.json"
// file; a missing or unreadable folder gives none.
std::vector<Workflow> list_workflows(const std::filesystem::path& workflows_dir);

// <base>/workflows/<project key>, built only; "There is no such project." for a key that
// is empty, holds a slash or a backslash, or starts with ".".
[[nodiscard]] std::expected<std::filesystem::path, std::string> workflows_dir_in(const std::filesystem::path& base,
                                                                   std::string_view project_key);

// Writes the file in place (created or truncated); a failed write deletes it and
// gives "The workflow could not be saved.".
[[nodiscard]] std::expected<void, std::string> write_workflow_file(const Workflow& workflow,
                                                                   const std::filesystem::path& path);

}  // namespace bm::workflow
