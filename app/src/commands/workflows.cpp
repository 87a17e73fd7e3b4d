/*
 * Serves the page's workflow commands and starts workflow runs. Handlers check their JSON
 * arguments, resolve the project's workflow folder, work on the definition and run records there,
 * and answer with JSON or an error text. Runs start from the button, from a woken watch or from a
 * request handed to a trigger. Each of these paths takes the workflow's run lock first, then
 * clears old stop requests, settles an orphaned run, creates a waiting run and hands it to a
 * thread that drives it to its end. The page hears of changes through notices sent under the
 * "workflows" topic.
 */
#include "commands/workflows.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bodies/mission_services.h"
#include "bot/bot_mind.h"
#include "bot/direct_request.h"
#include "bot/workflow_bot_step.h"
#include "bot/workflow_trigger.h"
#include "commands/command_support.h"
#include "hub_changed.h"
#include "agent/program_folders.h"
#include "agent/session_helpers.h"
#include "mission/launch/approval.h"
#include "mission/workflow_steps/runners.h"
#include "shell/args.h"
#include "system/json_reader.h"
#include "system/json_writer.h"
#include "system/language.h"
#include "system/log.h"
#include "system/memory_release.h"
#include "system/paths.h"
#include "system/text.h"
#include "threads.h"
#include "workflow/trigger_follow_up.h"
#include "workflow/run_adoption.h"
#include "workflow/run_lock.h"
#include "workflow/run_record.h"
#include "workflow/workflow_store.h"

namespace bm::app::commands {

namespace {

namespace fs = std::filesystem;
using shell::CommandResult;

// Stack size for run threads, 262,144 bytes; keep large buffers in run_thread_body on the heap.
constexpr std::size_t kRunThreadStack = 256 * 1024;
// Both the default and the ceiling for the limit argument of workflow_runs.
constexpr std::size_t kRunsShown = 20;

void log(std::string_view text) { system::log_line("workflow", text); }

std::string korean_or(const char* english, const char* korean) {
  return system::ui_is_korean() ? korean : english;
}

[[nodiscard]] std::expected<fs::path, std::string> workflows_folder(const std::string& project) {
  return workflow::workflows_dir_in(system::data_dir(), project);
}

void announce(const std::string& project) { bodies::notify_missions_changed(project, {"workflows"}); }

// Lets the record's own writer print JSON text and parses that back, so field names and layout are
// decided in the writer alone.
template <typename Record, typename Write>
Json as_json(const Record& record, Write&& write) {
  system::JsonWriter out(system::kSlashedStyle);
  write(record, out);
  return Json::parse(out.text());
}

Json workflow_json(const workflow::Workflow& definition) { return as_json(definition, workflow::write_workflow); }

// Seconds since 2001 as whole milliseconds since 1970, rounded half away from zero.
std::int64_t unix_millis(double seconds_2001) {
  // 978307200 is the number of seconds from the start of 1970 to the start of 2001, UTC. An input
  // of 1.5 gives 978307201500.
  double millis = (seconds_2001 + 978307200.0) * 1000.0;
  // NaN would slip through both comparisons below, and llround gives no defined value for it.
  if (std::isnan(millis)) return 0;
  // As a double this literal is 2^63, one more than the largest int64, so >= stops the first value
  // that would not fit. The lower bound is exactly -2^63.
  if (millis >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (millis <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return std::llround(millis);
}

// A step list or routine argument read in the definition file's own form.
template <typename T, typename Read>
[[nodiscard]] std::expected<T, std::string> record_arg(const Json& value, std::string_view key, std::string_view command,
                                                       Read&& read) {
  // The value is printed back to text because JsonReader works on text; the local keeps that text
  // alive while the reader is in use.
  std::string text = value.dump();
  system::JsonReader reader(text);
  auto record = read(reader);
  // The reader's error is wrapped with the argument key and command name, so the caller can tell
  // which argument was refused.
  if (!record) return std::unexpected(shell::invalid_args(key, command, record.error()));
  return std::move(*record);
}

// A missing list is an error. Emptiness is not checked here; saving only the steps and starting a
// run each make that check themselves.
[[nodiscard]] std::expected<std::vector<workflow::Step>, std::string> steps_arg(const Json& args,
                                                                             std::string_view command) {
  auto value = shell::required_arg<Json>(args, "steps", command);
  if (!value) return std::unexpected(value.error());
  return record_arg<std::vector<workflow::Step>>(*value, "steps", command, workflow::read_step_list);
}

// Keeps three cases apart: an unreadable routine is an error, an absent one is an empty optional,
// and a given one is filled in. Creating falls back to kind "none" on the empty optional, while
// saving keeps the stored routine.
[[nodiscard]] std::expected<std::optional<workflow::Routine>, std::string> routine_arg(const Json& args,
                                                                                    std::string_view command) {
  auto value = shell::optional_arg<Json>(args, "routine", command);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::optional<workflow::Routine>();
  auto routine = record_arg<workflow::Routine>(**value, "routine", command, workflow::read_routine);
  if (!routine) return std::unexpected(routine.error());
  return std::optional<workflow::Routine>(std::move(*routine));
}

// What most commands on one workflow need first: the project name, the id in the signed form the
// store takes, and the resolved workflow folder.
struct ProjectAndId {
  std::string project;
  std::int64_t id = 0;
  fs::path workflows;
};

[[nodiscard]] std::expected<ProjectAndId, std::string> project_and_id(const Json& args, std::string_view command,
                                                                      std::string_view id_key = "id") {
  auto project = shell::required_arg<std::string>(args, "project", command);
  if (!project) return std::unexpected(project.error());
  auto id = shell::required_arg<std::uint64_t>(args, id_key, command);
  if (!id) return std::unexpected(id.error());
  auto folder = workflows_folder(*project);
  if (!folder) return std::unexpected(folder.error());
  // The id arrives unsigned but the store takes int64. Without this check 9223372036854775808
  // would be cast to the lowest negative number; instead such an id is answered like a workflow
  // that is gone.
  if (*id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(std::string(korean_or("This workflow has been deleted.", "이 workflow는 이미 지워졌습니다.")));
  return ProjectAndId{std::move(*project), static_cast<std::int64_t>(*id), std::move(*folder)};
}

// Handlers give this text whenever the definition cannot be read, without passing on the store's
// own error.
std::string deleted_text() { return korean_or("This workflow has been deleted.", "이 workflow는 이미 지워졌습니다."); }

// The options a create or save may carry besides the definition itself.
struct Options {
  // Kept as raw JSON; bot::set_workflow_trigger interprets it when the options are applied.
  std::optional<Json> trigger;
  std::optional<bool> trigger_paused;
  // An empty optional leaves the stored name alone, while a blank text that is present asks for
  // the name to be removed.
  std::optional<std::string> notify, on_fail;
  std::optional<bool> pin_time;
  // A pinTime of false does not count, so creating a workflow with that option alone skips the
  // second save.
  bool any() const { return trigger || trigger_paused || notify || on_fail || pin_time.value_or(false); }
};

// The first argument that fails ends the read, so a caller gets either all options or an error. An
// absent argument stays an empty optional and later means no change.
[[nodiscard]] std::expected<Options, std::string> options_arg(const Json& args, std::string_view command) {
  Options options;
  auto trigger = shell::optional_arg<Json>(args, "trigger", command);
  if (!trigger) return std::unexpected(trigger.error());
  auto paused = shell::optional_arg<bool>(args, "triggerPaused", command);
  if (!paused) return std::unexpected(paused.error());
  auto notify = shell::optional_arg<std::string>(args, "notify", command);
  if (!notify) return std::unexpected(notify.error());
  auto on_fail = shell::optional_arg<std::string>(args, "onFail", command);
  if (!on_fail) return std::unexpected(on_fail.error());
  auto pin_time = shell::optional_arg<bool>(args, "pinTime", command);
  if (!pin_time) return std::unexpected(pin_time.error());
  options.trigger = std::move(*trigger);
  options.trigger_paused = *paused;
  options.notify = std::move(*notify);
  options.on_fail = std::move(*on_fail);
  options.pin_time = *pin_time;
  return options;
}

// A bot name as the user typed it: blanks and leading at signs off.
std::string bot_name_text(std::string_view text) {
  // For "  @@ ann " the first trim leaves "@@ ann", the loop leaves " ann", and the last trim
  // gives "ann". A lone "@" ends up empty.
  std::string_view trimmed = system::trim(text);
  while (trimmed.starts_with('@')) trimmed.remove_prefix(1);
  // Trimmed again because blanks may stand between the at signs and the name.
  return std::string(system::trim(trimmed));
}

// Changes the record in place; nothing is written here.
[[nodiscard]] std::expected<void, std::string> apply_workflow_options(workflow::Workflow& definition,
                                                                      const Options& options) {
  // The trigger goes first because it is the one option that can be refused; an error then returns
  // before the other options are touched.
  if (options.trigger) {
    const Json& trigger = *options.trigger;
    if (auto set = bot::set_workflow_trigger(definition, trigger); !set) return std::unexpected(set.error());
  }
  if (options.trigger_paused) {
    definition.extra.set("triggerPaused", Json(*options.trigger_paused));
    // The other spelling is dropped so that the record does not carry two values for one setting.
    definition.extra.remove("trigger_paused");
  }
  // No value leaves the key as it is, a value with no name in it removes the key, and any other is
  // stored cleaned: "@ann" becomes "ann", and "@" removes the key.
  auto set_bot = [&](std::string_view key, const std::optional<std::string>& value) {
    if (!value) return;
    std::string name = bot_name_text(*value);
    if (name.empty())
      definition.extra.remove(key);
    else
      definition.extra.set(key, Json(name));
  };
  set_bot("notify", options.notify);
  set_bot("onFail", options.on_fail);
  definition.extra.remove("on_fail");
  return {};
}

// ---- listing ----

Json listing_entry(const fs::path& workflows, const std::optional<fs::path>& hub, const workflow::Workflow& definition) {
  // Starts from the full definition; the run and trigger keys below are added to that same object.
  Json entry = workflow_json(definition);
  // Cleanup is allowed only when no live holder has the run lock, or it could disturb a run in
  // progress. It also has to come before the run list is read, so that the outcome shown is the
  // one after cleanup. Listing workflows can therefore change run records on disk.
  bool running = workflow::run_lock_holder_alive(workflows, definition.id);
  if (!running) (void)workflow::cleanup_abandoned_run(workflows, definition.id);
  auto newest = workflow::list_workflow_runs(workflows, definition.id, 1);
  entry["running"] = running;
  // Null marks a workflow with no run on record; both keys are present either way.
  if (newest.empty()) {
    entry["lastOutcome"] = nullptr;
    entry["lastStarted"] = nullptr;
  } else {
    entry["lastOutcome"] = std::string(workflow::run_status_word(newest.front()));
    entry["lastStarted"] = unix_millis(newest.front().started);
  }
  // Without a trigger the entry ends here with a null summary, and the other trigger keys are
  // missing rather than null.
  auto trigger = bot::workflow_trigger(definition);
  if (!trigger) {
    entry["triggerSummary"] = nullptr;
    return entry;
  }
  entry["triggerSummary"] = bot::describe_watch(*trigger);
  entry["triggerPaused"] = bot::workflow_trigger_paused(definition);
  std::string watcher = bot::workflow_watcher_name(definition);
  entry["triggerWatcher"] = watcher;
  // What the watcher last saw is kept with the hub. With no hub, or no stored mind for this
  // watcher, triggerLastAt and triggerLast are left out.
  if (hub)
    if (auto mind = bot::load_bot_mind(*hub, watcher)) {
      if (mind->looked) entry["triggerLastAt"] = unix_millis(*mind->looked);
      if (mind->last && !system::trim(*mind->last).empty()) entry["triggerLast"] = *mind->last;
    }
  // Only the number of waiting lines is sent, and only when there are some.
  if (auto follow_up = workflow::read_follow_up(workflows, definition.id); follow_up && !follow_up->lines.empty())
    entry["triggerFollowUpLines"] = follow_up->lines.size();
  return entry;
}

CommandResult workflows_command(const Json& args) {
  auto project = shell::required_arg<std::string>(args, "project", "workflows");
  if (!project) return std::unexpected(project.error());
  auto folder = workflows_folder(*project);
  if (!folder) return std::unexpected(folder.error());
  // A hub that cannot be found is no error here: the workflows are still listed, just without the
  // watcher's last look.
  std::optional<fs::path> hub;
  if (auto found = hub_dir_of_project(*project)) hub = *found;
  Json list = Json::array();
  for (const auto& definition : workflow::list_workflows(*folder)) list.push_back(listing_entry(*folder, hub, definition));
  return list;
}

// ---- editing ----

CommandResult create_workflow_command(const Json& args) {
  constexpr std::string_view kName = "create_workflow";
  // All arguments and the folder are settled before the first write, so a malformed argument
  // leaves no new file behind.
  auto project = shell::required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto name = shell::required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto steps = steps_arg(args, kName);
  if (!steps) return std::unexpected(steps.error());
  auto routine = routine_arg(args, kName);
  if (!routine) return std::unexpected(routine.error());
  auto options = options_arg(args, kName);
  if (!options) return std::unexpected(options.error());
  auto folder = workflows_folder(*project);
  if (!folder) return std::unexpected(folder.error());

  // Used when no routine was given.
  workflow::Routine chosen;
  chosen.kind = "none";
  auto created = workflow::write_new_workflow(*folder, std::move(*name), std::move(*steps),
                                              routine->value_or(chosen), std::nullopt);
  if (!created) return std::unexpected(created.error());
  workflow::Workflow record = std::move(*created);
  // write_new_workflow takes no options, so they are applied to the record it returned, which is
  // then saved a second time. The answer is built from that second save.
  if (options->any()) {
    if (options->pin_time) record.pin_time = *options->pin_time;
    if (auto applied = apply_workflow_options(record, *options); !applied) return std::unexpected(applied.error());
    auto saved = workflow::save_workflow_file(*folder, std::move(record));
    if (!saved) return std::unexpected(saved.error());
    record = std::move(*saved);
  }
  announce(*project);
  return workflow_json(record);
}

CommandResult save_workflow_command(const Json& args) {
  constexpr std::string_view kName = "save_workflow";
  auto key = project_and_id(args, kName);
  if (!key) return std::unexpected(key.error());
  auto name = shell::required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto steps = steps_arg(args, kName);
  if (!steps) return std::unexpected(steps.error());
  auto routine = routine_arg(args, kName);
  if (!routine) return std::unexpected(routine.error());
  auto suggests = shell::optional_arg<bool>(args, "suggests", kName);
  if (!suggests) return std::unexpected(suggests.error());
  auto retries = shell::optional_arg<bool>(args, "retries", kName);
  if (!retries) return std::unexpected(retries.error());
  auto options = options_arg(args, kName);
  if (!options) return std::unexpected(options.error());

  // The stored record is the base for the edit, so fields this command has no argument for keep
  // their values.
  auto record = workflow::read_workflow_file(key->workflows, key->id);
  if (!record) return std::unexpected(deleted_text());
  // A blank name is not an error; the workflow keeps the name it had.
  if (std::string trimmed(system::trim(*name)); !trimmed.empty()) record->name = std::move(trimmed);
  record->steps = std::move(*steps);
  // With no routine argument the stored one stays.
  if (*routine) record->routine = std::move(**routine);
  // Absent means on: only an explicit false is stored.
  if (*suggests) record->suggests = **suggests ? std::nullopt : std::optional<bool>(false);
  // No argument keeps the stored value, true clears the field, and false is stored as false.
  if (*retries) record->retries = **retries ? std::nullopt : std::optional<bool>(false);
  if (options->pin_time) record->pin_time = *options->pin_time;
  // The changes so far exist only in memory, so a refused option returns before the file is
  // rewritten.
  if (auto applied = apply_workflow_options(*record, *options); !applied) return std::unexpected(applied.error());
  auto saved = workflow::save_workflow_file(key->workflows, std::move(*record));
  if (!saved) return std::unexpected(saved.error());
  announce(key->project);
  return workflow_json(*saved);
}

CommandResult save_workflow_steps_command(const Json& args) {
  constexpr std::string_view kName = "save_workflow_steps";
  auto key = project_and_id(args, kName);
  if (!key) return std::unexpected(key.error());
  auto steps = steps_arg(args, kName);
  if (!steps) return std::unexpected(steps.error());
  auto record = workflow::read_workflow_file(key->workflows, key->id);
  if (!record) return std::unexpected(deleted_text());
  // Checked after the read, so a workflow that is gone is reported as deleted even when the list
  // is empty too.
  if (steps->empty())
    return std::unexpected(korean_or("A workflow needs at least one step.", "workflow에는 단계가 하나 이상 있어야 합니다."));
  log(fmt::format("steps of workflow {} saved from the editor: {}", key->id, steps->size()));
  record->steps = std::move(*steps);
  auto saved = workflow::save_workflow_file(key->workflows, std::move(*record));
  if (!saved) return std::unexpected(saved.error());
  return workflow_json(*saved);
}

CommandResult remove_workflow_command(const Json& args) {
  auto key = project_and_id(args, "remove_workflow");
  if (!key) return std::unexpected(key.error());
  if (auto removed = workflow::delete_workflow(key->workflows, key->id); !removed)
    return std::unexpected(removed.error());
  // Announced only once the deletion has succeeded.
  announce(key->project);
  return Json(nullptr);
}

// ---- runs ----

// The window's view of a run: the wake keys go, and a bot-woken run names its bot and
// trigger last.
Json run_view(const workflow::Run& run) {
  // The trigger is taken from the untouched run, because the keys are stripped from the copy made
  // next. The caller's record keeps them.
  auto trigger = workflow::read_run_trigger(run);
  workflow::Run shown = run;
  for (const char* key : {"bot", "trigger", "news", "probe"}) shown.extra.remove(key);
  Json view = as_json(shown, workflow::write_run);
  // Only the bot's name and a trigger text that is not blank go back into the view; news and probe
  // stay out.
  if (trigger) {
    view["bot"] = trigger->bot;
    if (!system::trim(trigger->trigger).empty()) view["trigger"] = trigger->trigger;
  }
  return view;
}

// Takes its arguments by value because it runs on a thread that outlives the command which queued
// the run.
void run_thread_body(workflow::RunContext context, workflow::Workflow definition, workflow::Run run,
                     std::string project) {
  auto ended = workflow::run_workflow_to_end(context, definition, std::move(run));
  if (!ended) {
    log(fmt::format("run of {} in {} by button did not complete: {}", definition.id,
                    context.workflows_dir.filename().string(), ended.error()));
  } else if (!ended->stopped && workflow::run_succeeded(*ended)) {
    // The "momentum" notice is sent only for a run that succeeded without being stopped.
    bodies::notify_missions_changed(project, {"momentum"});
  }
  // Sent however the run ended, so the page can refresh its running state after a failure or a
  // stop too.
  announce(project);
}

// Returns as soon as the run is queued. Everything that can be refused without the lock is checked
// before the lock is taken.
CommandResult run_workflow_command(const Json& args) {
  auto key = project_and_id(args, "run_workflow");
  if (!key) return std::unexpected(key.error());
  auto definition = workflow::read_workflow_file(key->workflows, key->id);
  if (!definition) return std::unexpected(deleted_text());
  if (definition->steps.empty())
    return std::unexpected(
        korean_or("There is nothing to run. Add a step first.", "실행할 것이 없습니다. 먼저 단계를 추가하세요."));
  auto project_folder = find_project_folder(key->project);
  if (!project_folder) return std::unexpected(project_folder.error());
  // There are three outcomes: an error, false when another run holds the lock, and true when it is
  // ours. After true, an early return has to go through fail below, or the workflow would stay
  // locked.
  auto taken = workflow::take_run_lock(key->workflows, key->id);
  if (!taken) return std::unexpected(taken.error());
  if (!*taken)
    return std::unexpected(korean_or("This workflow is already running.", "이 workflow는 이미 실행 중입니다."));

  // Done only with the lock in hand; any earlier, it could wipe a stop request meant for a run
  // still in progress.
  workflow::clear_stop_requests(key->workflows, key->id);
  auto fail = [&](std::string error) -> CommandResult {
    (void)workflow::release_run_lock(key->workflows, key->id);
    return std::unexpected(std::move(error));
  };
  // Leftovers of an earlier run are settled before the new record exists, so the new run cannot be
  // mistaken for one of them.
  if (auto settled = workflow::settle_orphaned_run(key->workflows, key->id, false); !settled)
    return fail(settled.error());
  auto run = workflow::create_waiting_run(key->workflows, *definition, "button");
  if (!run) return fail(run.error());
  log(fmt::format("run {} of {} in {} queued immediately by button", run->id, key->id, key->workflows.string()));
  // Tells the page about the waiting run before its thread starts.
  announce(key->project);
  // The thread owns the lock from here; the runner releases it when the run ends.
  spawn_or_log("workflow", kRunThreadStack,
               [context = window_run_context(key->workflows, *project_folder), definition = std::move(*definition),
                run = std::move(*run), project = key->project]() mutable {
                 // The lambda is mutable because its captured values are moved on into the body.
                 run_thread_body(std::move(context), std::move(definition), std::move(run), std::move(project));
               });
  // Null says only that the run was queued; its outcome is found in the run records.
  return Json(nullptr);
}

CommandResult workflow_runs_command(const Json& args) {
  constexpr std::string_view kName = "workflow_runs";
  auto project = shell::required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto id = shell::required_arg<std::uint64_t>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  auto limit = shell::optional_arg<std::uint64_t>(args, "limit", kName);
  if (!limit) return std::unexpected(limit.error());
  auto folder = workflows_folder(*project);
  if (!folder) return std::unexpected(folder.error());
  // No limit gives 20, 0 gives 1 and 500 gives 20.
  std::size_t count = std::clamp<std::uint64_t>(limit->value_or(kRunsShown), 1, kRunsShown);
  Json runs = Json::array();
  // An id too large for int64 cannot name a workflow, so the answer is an empty list rather than
  // an error.
  if (*id <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    for (const auto& run : workflow::list_workflow_runs(*folder, static_cast<std::int64_t>(*id), count))
      runs.push_back(run_view(run));
  // Run lists are polled while a run goes on; hand their buffers back soon after.
  system::release_memory_after_task();
  return runs;
}

// Stop is the store function to call, fixed at compile time, so the plain and the forced stop
// share argument checks, notice and answer.
template <auto Stop>
CommandResult stop_command(std::string_view name, const Json& args) {
  auto key = project_and_id(args, name);
  if (!key) return std::unexpected(key.error());
  auto stopped = Stop(key->workflows, key->id);
  if (!stopped) return std::unexpected(stopped.error());
  // False means there was nothing to stop: no notice goes out, and the page gets the false as its
  // answer.
  if (*stopped) announce(key->project);
  return Json(*stopped);
}

CommandResult stop_workflow_command(const Json& args) {
  return stop_command<workflow::stop_workflow_run>("stop_workflow", args);
}
CommandResult force_stop_workflow_command(const Json& args) {
  return stop_command<workflow::force_stop_workflow_run>("force_stop_workflow", args);
}

// Has the workflow's watch checked right now and starts the runs that the check asks for. It reads
// its id from "workflowId", as a signed number, and so does not use project_and_id.
CommandResult trigger_workflow_watch_command(const Json& args) {
  constexpr std::string_view kName = "trigger_workflow_watch";
  auto project = shell::required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto id = shell::required_arg<std::int64_t>(args, "workflowId", kName);
  if (!id) return std::unexpected(id.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  // The project folder is optional: if it is not found, the check still goes ahead with an empty
  // one. The hub is required.
  std::optional<fs::path> folder;
  if (auto found = find_project_folder(*project)) folder = *found;
  auto workflows = workflow::workflows_dir_in(system::data_dir(), *project);
  if (!workflows) return std::unexpected(workflows.error());
  auto definition = workflow::read_workflow_file(*workflows, *id);
  if (!definition) return std::unexpected(fmt::format("There is no workflow {}.", *id));
  auto bot = bot::workflow_watch_bot(*definition);
  if (!bot) return std::unexpected(fmt::format("Workflow {} has no active trigger.", *id));
  auto check = bot::check_watch_now(system::data_dir(), *hub, folder, *bot, kName);
  // Jobs without a workflow number are passed over. A run that fails to start is logged by
  // start_watched_workflow_run and does not change the answer, which describes the check itself.
  for (const auto& job : check.jobs)
    if (job.workflow) start_watched_workflow_run(*hub, job);
  return bot::watch_check_json(check);
}

// Each row holds the command name, the argument keys and the handler. The keys repeat what the
// handler reads, so a new argument has to be added in both places.
const shell::CommandRow kRows[] = {
    {"workflows", "project", workflows_command},
    {"create_workflow", "project,name,steps,routine,trigger,triggerPaused,notify,onFail,pinTime",
     create_workflow_command},
    {"save_workflow", "project,id,name,steps,routine,suggests,retries,trigger,triggerPaused,notify,onFail,pinTime",
     save_workflow_command},
    {"save_workflow_steps", "project,id,steps", save_workflow_steps_command},
    {"remove_workflow", "project,id", remove_workflow_command},
    {"run_workflow", "project,id", run_workflow_command},
    {"workflow_runs", "project,id,limit", workflow_runs_command},
    {"stop_workflow", "project,id", stop_workflow_command},
    {"force_stop_workflow", "project,id", force_stop_workflow_command},
    {"trigger_workflow_watch", "project,workflowId", trigger_workflow_watch_command},
};

}  // namespace

// Both ways of starting a run call this while building the thread's closure, so the data folder,
// search path and approval mode are taken on the calling thread when the run is queued.
workflow::RunContext window_run_context(const fs::path& workflows_dir, const fs::path& project_folder) {
  workflow::RunContext context;
  context.workflows_dir = workflows_dir;
  context.project_folder = project_folder;
  context.data = system::data_dir();
  // The program's own companion and folder first: steps call `brindlemor-zor` by name.
  context.search_path = agent::path_with_program_folders(agent::agent_path());
  // Reads context.data, so the data folder has to be set first.
  context.approval = mission::approval_mode(context.data);
  context.detach = true;
  context.momentum = true;
  context.step_tools = true;
  // The runners are registered once the fields above are filled in; set new fields before this
  // point.
  mission::register_workflow_step_runners(context);
  bot::register_bot_step_runner(context);
  return context;
}

std::span<const shell::CommandRow> workflows_commands() { return kRows; }

namespace {

// Queues the run of workflow `number` with the news and the keys that say what started
// it, and drives it on a thread of its own; gives the run's number.
std::expected<std::int64_t, std::string> start_news_run(const fs::path& hub, std::int64_t number,
                                                        const std::vector<std::pair<std::string, Json>>& keys,
                                                        std::string_view news, std::string_view by) {
  // The project's name is the last part of the hub path: "hubs/shop" gives "shop". A path ending
  // in a slash would give an empty name.
  std::string project = hub.filename().string();
  auto workflows = workflow::workflows_dir_in(system::data_dir(), project);
  if (!workflows) return std::unexpected(workflows.error());
  auto definition = workflow::read_workflow_file(*workflows, number);
  // Kept as short fragments because the callers put them at the end of a log line.
  if (!definition) return std::unexpected(std::string("the workflow is gone"));
  if (definition->steps.empty()) return std::unexpected(std::string("it has no steps"));
  auto project_folder = find_project_folder(project);
  if (!project_folder) return std::unexpected(project_folder.error());
  // The same order as for the button: lock, stop requests, orphaned run, new record. A lock held
  // by another run refuses the start; the news is not queued for later here.
  auto taken = workflow::take_run_lock(*workflows, definition->id);
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return std::unexpected(std::string("it is already running"));
  workflow::clear_stop_requests(*workflows, definition->id);
  (void)workflow::settle_orphaned_run(*workflows, definition->id, false);
  auto run = workflow::create_waiting_run(*workflows, *definition, "trigger");
  // The one return between taking the lock and handing it to the thread, so the lock is released
  // here.
  if (!run) {
    (void)workflow::release_run_lock(*workflows, definition->id);
    return std::unexpected(run.error());
  }
  // Set on the record in memory after it was created; the thread receives them with the moved run.
  // The news is set last and wins over a key of the same name.
  for (const auto& [key, value] : keys) run->extra.set(key, value);
  run->extra.set("news", Json(std::string(news)));
  // Copied now because the run is moved into the thread below.
  const std::int64_t id = run->id;
  log(fmt::format("run {} of {} in {} queued by {}", id, definition->id, workflows->string(), by));
  announce(project);
  spawn_or_log("workflow", kRunThreadStack,
               [context = window_run_context(*workflows, *project_folder), definition = std::move(*definition),
                run = std::move(*run), project]() mutable {
                 run_thread_body(std::move(context), std::move(definition), std::move(run), std::move(project));
               });
  // The run may still be going, or already be over, when the caller gets this number.
  return id;
}

}  // namespace

void start_watched_workflow_run(const fs::path& hub, const bot::WakeJob& job) {
  std::string news;
  // Lines are joined with a line break between them and none at the end: "a" and "b" give "a\nb".
  for (const auto& line : job.lines) news += (news.empty() ? "" : "\n") + line;
  // A job without a workflow number is turned into an error, so it reaches the same log line as a
  // failed start, shown there as workflow 0.
  auto started = job.workflow ? start_news_run(hub, *job.workflow, {{"bot", Json(job.bot.name)}, {"trigger", Json("watch")}},
                                               news, fmt::format("its trigger @{}", job.bot.name))
                              : std::unexpected(std::string("no workflow number"));
  if (!started)
    system::log_line("workflow", fmt::format("{} woke workflow {} in {}, but it did not start: {}", job.bot.name,
                                             job.workflow.value_or(0), hub.filename().string(), started.error()));
}

void install_trigger_starter() {
  // The second path is not used: start_news_run looks up the project folder from the hub's name.
  bot::set_trigger_starter([](const fs::path& hub, const fs::path&, std::int64_t number, std::string_view text,
                              std::string_view origin, std::string_view asker) -> std::optional<std::int64_t> {
    // The origin takes the place of the "watch" that a woken trigger records, and no bot key is
    // set. The views are copied into strings because the record outlives this call.
    std::vector<std::pair<std::string, Json>> keys = {{"trigger", Json(std::string(origin))}};
    if (!asker.empty()) keys.emplace_back("asker", Json(std::string(asker)));
    auto started = start_news_run(hub, number, keys, text, fmt::format("a request of {}", asker));
    // The caller learns only that no run started; the reason goes to the log.
    if (!started) {
      system::log_line("workflow", fmt::format("a request for workflow {} in {} did not start it: {}", number,
                                               hub.filename().string(), started.error()));
      return std::nullopt;
    }
    return *started;
  });
}

}  // namespace bm::app::commands
