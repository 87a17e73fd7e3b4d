/*
 * Turns the `watch` request carried by a landed mission into a stored workflow with a single agent
 * step. register_mission_watch reads the request, finds the project's workflow folder, then
 * updates the workflow of the same name or writes a new one unless it repeats another. A request
 * on a routine is finished there, and bots that would run the same workflow are removed. A
 * triggered one needs a second save, because the watch refers to the workflow by the number the
 * first save gives; if the second save fails, the workflow goes back to the requested routine.
 */
#include "bot/mission_watch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "bot/bot_folders.h"
#include "bot/watch_filters.h"
#include "bot/watch_poll.h"
#include "bot/watch_spec.h"
#include "bot/workflow_convert.h"
#include "bot/workflow_trigger.h"
#include "hub/issue_store.h"
#include "mission/after_merge/mission_end.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "workflow/scheduled.h"
#include "workflow/workflow_store.h"

namespace bm::bot {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRoutineEngines[] = {"claude", "codex", "antigravity", "grok", "dadi"};

void log_watch(const std::string& line) { system::log_line("workflow", line); }

void not_registered(std::int64_t mission, std::string_view why) {
  log_watch(fmt::format("watch of mission {} not registered: {}", mission, why));
}

// A value that is not a string reads as absent, so callers fall back the same way for a missing
// key and a mistyped one.
std::optional<std::string> mission_extra_text(const hub::Mission& mission, std::string_view key) {
  const Json* value = mission.extra.find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The board key of the mission's issue (BRI-12), else "mission 7".
std::string watched_mission_label(const fs::path& hub, const hub::Mission& mission) {
  if (auto issue = hub::find_issue_number(hub, mission.id))
    return fmt::format("{}-{}", hub::ticket_prefix(hub), *issue);
  return fmt::format("mission {}", mission.id);
}

// A `displayTitle` that is blank after trimming is passed over in favour of the mission's own
// title.
std::string mission_title(const hub::Mission& mission) {
  if (auto shown = mission_extra_text(mission, "displayTitle")) {
    std::string_view trimmed = system::trim(*shown);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return mission.title;
}

std::string watch_prompt(const fs::path& hub, const hub::Mission& mission, const WatchSpec& spec, bool trigger) {
  std::string changed;
  // Stays empty without a summary, so the sentence drops out of both texts; its leading space
  // joins it to the sentence before.
  if (mission.summary) {
    std::string_view summary = system::trim(*mission.summary);
    if (!summary.empty()) changed = fmt::format(" What it changed: {}", summary);
  }
  // Only the request's own prompt is cut to length. The paragraph added after it stays whole, so
  // the place where the likeness test cuts is still there for a long prompt.
  const std::string_view prompt = system::utf8_first_chars(spec.prompt, kWatchPromptChars);
  // Both paragraphs open with the texts the likeness test cuts prompts at.
  if (trigger)
    return fmt::format("{}\n\nThis workflow keeps the result of {} '{}' current.{} A bot watches for changes and runs "
                       "it only when something changed: start from what it saw, update the result where it lives, and "
                       "end with one line on what you updated.",
                       prompt, watched_mission_label(hub, mission), mission_title(mission), changed);
  return fmt::format("{}\n\nThis routine keeps watching the result of {} '{}'.{} Each run: observe what changed since "
                     "the last run, update the result where it lives when something did, and end with one line on "
                     "what you found. When nothing changed, change nothing.",
                     prompt, watched_mission_label(hub, mission), mission_title(mission), changed);
}

workflow::Routine routine_none() {
  workflow::Routine none;
  none.kind = "none";
  return none;
}

// Decides whether a request updates an existing workflow: " Price List" and "price list" are the
// same name. Only ASCII letters are folded, so accented letters must match exactly.
bool same_workflow_name(std::string_view a, std::string_view b) {
  return system::to_lower_ascii(system::trim(a)) == system::to_lower_ascii(system::trim(b));
}

void add_watch_source(std::vector<std::string>& sources, std::string_view source) {
  if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.emplace_back(source);
}

// Maps the request onto a bot watch. Addresses and a probe each bring their own source even when
// the request did not list it, and the routine, which a trigger does not run on, survives only as
// the polling intervals.
BotWatch trigger_watch(const WatchSpec& spec, std::int64_t mission, std::int64_t number) {
  BotWatch watch;
  watch.sources = spec.sources;
  if (!spec.urls.empty()) add_watch_source(watch.sources, "web");
  if (spec.probe) add_watch_source(watch.sources, "probe");
  if (!spec.keywords.empty()) watch.keywords = spec.keywords;
  if (!spec.urls.empty()) watch.urls = spec.urls;
  watch.probe = spec.probe;
  const workflow::Routine& routine = spec.routine;
  // An "every" routine without positive minutes counts as no interval, so the defaults below
  // apply.
  const bool every = routine.kind == "every" && routine.minutes && *routine.minutes > 0;
  const std::uint64_t every_seconds = every ? static_cast<std::uint64_t>(*routine.minutes) * 60 : 0;
  // The probe runs at most a day apart: every 45 minutes gives 2700 seconds, every 2880 minutes is
  // cut from 172800 to 86400, and a routine of another kind gives 300.
  if (spec.probe) {
    if (routine.kind == "daily" || routine.kind == "weekly")
      watch.probe_every = 86400;
    else if (every)
      watch.probe_every = std::min<std::uint64_t>(every_seconds, 86400);
    else
      watch.probe_every = 300;
  }
  // Web polling is also kept from going below 300 seconds: every 2 minutes is 120 and becomes 300.
  // For other routines the field stays unset and the reader's default applies.
  if (every) watch.web_every = std::clamp<std::uint64_t>(every_seconds, 300, 86400);
  watch.action = "workflow";
  watch.workflow = static_cast<std::uint64_t>(number);
  if (spec.probe) watch.extra.set("probe_by", Json("agent"));
  watch.extra.set("fromMission", Json(mission));
  return watch;
}

// The trigger as a workflow stores it: without `action` and `workflow`; a trigger that
// was there keeps its place among the keys.
void store_trigger(workflow::Workflow& definition, const BotWatch& watch) {
  BotWatch stored = watch;
  stored.action.reset();
  stored.workflow.reset();
  definition.extra.set("trigger", bot_watch_json(stored));
}

// Bots an earlier trigger-mode watch of this mission left running the workflow; once the
// routine runs it again they would only run it twice.
void remove_watching_bots(const fs::path& hub, std::int64_t mission, std::int64_t number) {
  const BotsLocation location = hub_bots_location(hub);
  for (const Bot& bot : list_bots(location)) {
    if (!bot.watch || !bot.watch->is_object()) continue;
    const Json& watch = *bot.watch;
    std::optional<std::string> action;
    if (auto a = watch.find("action"); a != watch.end() && a->is_string()) action = a->get<std::string>();
    // A bot goes only when its action is a workflow step, its number is this workflow and it
    // carries `fromMission`; a bot without that key stays, even if it runs the same workflow. The
    // type checks come before get, which throws on a value of another kind.
    auto runs = watch.find("workflow");
    if (step_kind(action) != "workflow" || runs == watch.end() || !runs->is_number_integer() ||
        runs->get<std::int64_t>() != number || !watch.contains("fromMission"))
      continue;
    if (!delete_bot(location, bot.name)) continue;
    log_watch(fmt::format("watch of mission {}: bot {} removed, workflow {} runs on its routine again", mission, bot.name,
                          number));
  }
}

}  // namespace

std::string watch_engine_of_mission(const hub::Mission& mission) {
  if (auto engine = mission_extra_text(mission, "engine"))
    if (std::find(std::begin(kRoutineEngines), std::end(kRoutineEngines), *engine) != std::end(kRoutineEngines))
      return *engine;
  return "claude";
}

// The steps depend on their order: the placeholder is cleared first, so that a probe which is only
// a placeholder cannot be picked as a source afterwards. With sources {"probe"} and the
// placeholder probe, the result has no probe and sources {"files"}.
BotWatch tidy_trigger_watch(BotWatch watch) {
  watch.action.reset();
  watch.workflow.reset();
  bool placeholder_removed = false;
  if (watch.probe && system::trim(*watch.probe) == WATCH_PROBE_PLACEHOLDER) {
    watch.probe.reset();
    watch.extra.remove("probe_by");
    std::erase(watch.sources, "probe");
    add_watch_source(watch.sources, "files");
    placeholder_removed = true;
  }
  // Refs win over addresses, and addresses over a probe. Sources the watch already names are left
  // as they are.
  if (watch.sources.empty()) {
    if (watch.refs && !watch.refs->empty())
      watch.sources = {"refs"};
    else if (watch.urls && !watch.urls->empty())
      watch.sources = {"web"};
    else if (placeholder_removed)
      watch.sources = {"files"};
    else if (watch.probe)
      watch.sources = {"probe"};
  }
  return watch;
}

std::optional<workflow::Workflow> register_mission_watch(const fs::path& hub, const hub::Mission& mission) {
  const Json* request = mission.extra.find("watch");
  if (!request) return std::nullopt;
  const std::int64_t id = mission.id;
  auto spec = read_watch_spec(*request);
  if (!spec) {
    not_registered(id, spec.error());
    return std::nullopt;
  }
  // The hub folder is <data>/hub/<project key>; the workflows live beside it.
  const fs::path hubs = hub.parent_path();
  // Refuses a path too shallow to have a data folder above it. For /data/hub/shop, hubs is
  // /data/hub and the place is "shop"; for /hub the parent is the root, which is its own parent,
  // and a trailing slash leaves no file name.
  if (hub.filename().empty() || hubs.empty() || hubs == hub || hubs.parent_path() == hubs) return std::nullopt;
  const std::string place = system::utf8_lossy(hub.filename().native());
  auto folder = workflow::workflows_dir_in(hubs.parent_path(), place);
  if (!folder) {
    not_registered(id, folder.error());
    return std::nullopt;
  }

  const bool trigger = watch_spec_triggers(*spec);
  workflow::Step step;
  step.kind = "agent";
  step.engine = watch_engine_of_mission(mission);
  step.prompt = watch_prompt(hub, mission, *spec, trigger);
  // The `unless` condition is carried over only for a workflow that runs on a routine.
  if (!trigger) step.unless = spec->unless;
  const workflow::Routine routine = trigger ? routine_none() : spec->routine;

  const std::vector<workflow::Workflow> workflows = workflow::list_workflows(*folder);
  auto same = std::find_if(workflows.begin(), workflows.end(),
                           [&](const workflow::Workflow& w) { return same_workflow_name(w.name, spec->name); });
  // Starts as an error only because the type needs a value; both branches below assign it.
  std::expected<workflow::Workflow, std::string> saved = std::unexpected(std::string());
  std::string outcome;
  if (same != workflows.end()) {
    // Working on a copy keeps the id and the other stored fields. Steps and routine are replaced
    // whole, so steps added to this workflow since do not survive an update.
    workflow::Workflow changed = *same;
    changed.steps = {step};
    changed.routine = routine;
    changed.extra.set("fromMission", Json(id));
    saved = workflow::save_workflow_file(*folder, std::move(changed));
    outcome = "updated";
  } else {
    // Asked only for a new name: a request that updates its own workflow is not measured against
    // the list, which contains that workflow.
    if (auto repeat = find_duplicate_watch(workflows, *spec)) {
      log_watch(fmt::format("watch of mission {} ('{}') skipped: duplicates existing workflow {} '{}' ({})", id,
                            spec->name, repeat->workflow->id, repeat->workflow->name, repeat->reason));
      return std::nullopt;
    }
    saved = workflow::write_new_workflow(*folder, spec->name, {step}, routine,
                                         std::string(system::ui_is_korean() ? "관찰" : "Watch"));
    // The mark goes in with a second save because write_new_workflow takes no extra fields. An
    // error from either save ends up in `saved` and is reported below.
    if (saved) {
      saved->extra.set("fromMission", Json(id));
      saved = workflow::save_workflow_file(*folder, std::move(*saved));
    }
    outcome = "registered";
  }
  if (!saved) {
    not_registered(id, saved.error());
    return std::nullopt;
  }
  const std::int64_t number = saved->id;

  // Bots are removed only after the workflow is saved with its routine, so a failed save does not
  // leave the result unwatched.
  if (!trigger) {
    remove_watching_bots(hub, id, number);
    log_watch(fmt::format("watch of mission {} {} as workflow {} in {}, routine {}", id, outcome, number, place,
                          workflow::describe_schedule(saved->routine)));
    return std::move(*saved);
  }

  const BotWatch watch = tidy_trigger_watch(trigger_watch(*spec, id, number));
  // Read again so that the trigger is added to what the file now holds; the saved copy stands in
  // when reading fails.
  workflow::Workflow definition = workflow::read_workflow_file(*folder, number).value_or(*saved);
  const std::string stem = workflow_bot_name(spec->name, number);
  // A watcher name already stored is kept, and the derived name is not set when a bot already
  // bears it.
  if (!definition.extra.contains("watcher") && !find_bot(hub_bots_location(hub), stem))
    definition.extra.set("watcher", Json(stem));
  store_trigger(definition, watch);
  definition.routine = routine_none();
  // Passed as a copy, since the fallback below may still need `definition`.
  auto with_trigger = workflow::save_workflow_file(*folder, definition);
  if (with_trigger) {
    log_watch(fmt::format("watch of mission {} {} as workflow {} in {} (no routine), workflow trigger {} ({})", id,
                          outcome, number, place, workflow_watcher_name(*with_trigger), describe_watch(watch)));
    return std::move(*with_trigger);
  }
  log_watch(fmt::format("watch of mission {}: trigger of workflow {} not saved ({}); kept the routine {} instead", id,
                        number, with_trigger.error(), workflow::describe_schedule(spec->routine)));
  // The first save left the workflow without a routine, so nothing would start it. Dropping the
  // trigger and restoring the requested routine keeps the watch running.
  workflow::Workflow fallback = workflow::read_workflow_file(*folder, number).value_or(definition);
  fallback.extra.remove("trigger");
  fallback.routine = spec->routine;
  auto kept = workflow::save_workflow_file(*folder, std::move(fallback));
  if (!kept) return std::nullopt;
  return std::move(*kept);
}

void install_mission_watch_hook() {
  // The result is dropped because register_mission_watch does its own logging.
  mission::set_mission_watch_hook(
      [](const fs::path& hub, const hub::Mission& landed) { (void)register_mission_watch(hub, landed); });
}

}  // namespace bm::bot
