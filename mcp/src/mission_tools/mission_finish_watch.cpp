/*
 * Turns the watch argument of a finish call into the record, the log summary and the reply note
 * held in FinishArgs. take_finish_watch drives the steps: parse the argument, look for a workflow
 * of the project that covers the same thing, then fill the arguments. Nothing is created or saved
 * here; the texts describe what happens after landing. A watch takes one of two forms, a bot that
 * triggers the workflow or a workflow on a schedule, and both the note and the summary choose by
 * watch_spec_triggers.
 */
#include "mission_tools/mission_finish_watch.h"

#include <fmt/format.h>

#include "bot/watch_record.h"
#include "bot/workflow_trigger.h"
#include "system/log.h"
#include "workflow/scheduled.h"
#include "workflow/workflow_file.h"

namespace bm::mcp {
namespace {

// What the trigger of the landed watch would look at, for the sentences that name it.
bot::BotWatch landing_trigger(const bot::WatchSpec& spec) {
  // Adds the sources that the spec implies: URLs bring in "web" and a probe brings in "probe".
  bot::BotWatch watch;
  watch.sources = spec.sources;
  auto add_source = [&](const char* source) {
    // A source listed already is not added twice: sources ["web"] with URLs given stays ["web"].
    if (std::find(watch.sources.begin(), watch.sources.end(), source) == watch.sources.end())
      watch.sources.emplace_back(source);
  };
  if (!spec.urls.empty()) add_source("web");
  if (spec.probe) add_source("probe");
  if (!spec.keywords.empty()) watch.keywords = spec.keywords;
  if (!spec.urls.empty()) watch.urls = spec.urls;
  watch.probe = spec.probe;
  return watch;
}

}  // namespace

std::expected<bot::WatchSpec, std::string> parse_mission_watch(const Json& value) { return bot::read_watch_spec(value); }

std::optional<WatchDuplicate> watch_duplicate(const HubContext& project, const bot::WatchSpec& spec) {
  // The hub folder is <data>/hub/<key>; its workflows live in <data>/workflows/<key>.
  auto folder = workflow::workflows_dir_in(project.hub_dir.parent_path().parent_path(), hub_key_of(project));
  // Without a workflows folder there is nothing to compare with, so the watch counts as new.
  if (!folder) return std::nullopt;
  auto workflows = workflow::list_workflows(*folder);
  auto found = bot::find_duplicate_watch(workflows, spec);
  if (!found) return std::nullopt;
  return WatchDuplicate{found->workflow->id, found->workflow->name, found->reason};
}

Json watch_object(const bot::WatchSpec& spec) { return bot::watch_spec_json(spec); }

// Starts with a space because replies append it straight after a sentence.
std::string watch_landing_note(const bot::WatchSpec& spec) {
  if (bot::watch_spec_triggers(spec))
    return fmt::format(
        " Once it lands, Brindlemor saves the workflow '{}' (no routine) and a bot that watches {} and runs it only "
        "when something changed: do not make them yourself with workflow_put or bot_create.",
        spec.name, bot::describe_watch(landing_trigger(spec)));
  return fmt::format(
      " Once it lands, Brindlemor saves the workflow '{}' ({}) on the 'Workflows' page to keep watching it: do not make "
      "it yourself with workflow_put.",
      spec.name, workflow::describe_schedule(spec.routine));
}

std::string watch_summary(const bot::WatchSpec& spec) {
  if (bot::watch_spec_triggers(spec)) return fmt::format("bot on {}", bot::describe_watch(landing_trigger(spec)));
  return fmt::format("workflow '{}' ({})", spec.name, workflow::describe_schedule(spec.routine));
}

// A returned text is a refusal that stops the finish; nothing returned means go on, whether the
// watch was absent, skipped or kept. The arguments are left untouched on a refusal.
std::optional<std::string> take_finish_watch(const HubContext& project, const Json& arguments, std::int64_t id,
                                             const std::string& caller, FinishArgs& args) {
  auto given = arguments.find("watch");
  // An explicit null is treated like a missing watch.
  if (given == arguments.end() || given->is_null()) return std::nullopt;
  auto spec = parse_mission_watch(*given);
  if (!spec) {
    system::log_line("mission", fmt::format("{} finish by {} refused: its watch is not valid", id, caller));
    return fmt::format("{} Call mission_finish again with watch fixed, or without it when nothing needs watching.",
                       spec.error());
  }
  // A duplicate does not refuse the finish. Only the note is set and args.watch stays empty, so
  // record_finish stores no new watch and logs "none", while the agent still reads why it was
  // skipped.
  if (auto duplicate = watch_duplicate(project, *spec)) {
    system::log_line("mission", fmt::format("{} finish by {}: watch '{}' skipped, duplicates existing workflow {} '{}' ({})",
                                            id, caller, spec->name, duplicate->number, duplicate->name,
                                            duplicate->reason));
    args.watch_note = fmt::format(
        " Skipped registering watch workflow '{}' because existing workflow '{}' (wf:{}) already covers the same "
        "topic/purpose ({}).",
        spec->name, duplicate->name, duplicate->number, duplicate->reason);
    return std::nullopt;
  }
  // The record and its summary are set together, since record_finish reads the summary whenever
  // the record is present.
  args.watch = watch_object(*spec);
  args.watch_summary = watch_summary(*spec);
  args.watch_note = watch_landing_note(*spec);
  return std::nullopt;
}

}  // namespace bm::mcp
