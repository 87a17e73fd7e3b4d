#include "tools/workflow_tools.h"

#include <fmt/format.h>
#include <optional>

#include "bot/bot_folders.h"
#include "bot/watch_filters.h"
#include "bot/watch_hints.h"
#include "bot/watch_pass.h"
#include "bot/workflow_trigger.h"
#include "project/sidebar_folders.h"
#include "project/sidebar_layout.h"
#include "subcommands/workflow_run_command.h"
#include "hub/hub_folders.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/text.h"
#include "workflow/left_work.h"
#include "workflow/run_adoption.h"
#include "workflow/run_lock.h"
#include "workflow/scheduled.h"

namespace bm::mcp {

namespace {

namespace fs = std::filesystem;

// A bot name kept in an extra entry: a text that, trimmed and without leading "@", is
// not empty.
std::optional<std::string> bot_entry(const workflow::Workflow& workflow, std::string_view key) {
  const Json* value = workflow.extra.find(key);
  if (!value || !value->is_string()) return std::nullopt;
  std::string_view name = system::trim(value->get_ref<const std::string&>());
  while (name.starts_with('@')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// The built-in templates, as the list ends with them.
constexpr std::string_view kTemplatesTail =
    "\n\ntemplates (make one with workflow_put: template and target, no steps):\n"
    "- find-leads \"Find leads\": a browser agent finds companies and decision makers that fit the target and adds "
    "each to the CRM (account, contact and a lead deal), reading crm_list first so it adds no duplicates. target: "
    "the target: industry, region and size, such as \"B2B SaaS in Seoul, 10 to 50 people\"";

// What a polling hint proposes, as agents read it beside the workflow's line.
std::string describe_polling_hint(const bot::WatchHint& hint) {
  std::string what = hint.source;
  if (hint.source == "refs") {
    what = "refs ";
    for (std::size_t i = 0; i < hint.refs.size(); ++i) what += (i ? ", " : "") + hint.refs[i];
  }
  return fmt::format(
      "runs every {} min whether or not anything changed; a trigger watching {} would run it only on a change: "
      "workflow_put {{\"id\": {}, \"trigger\": {}}}",
      hint.minutes, what, hint.workflow, system::json_text(hint.watch));
}

std::string list_line(const fs::path& workflows, const workflow::Workflow& definition,
                      const std::map<std::int64_t, std::string>& folders, const std::vector<bot::Bot>& bots) {
  const std::int64_t id = definition.id;
  const bool live = workflow::run_lock_holder_alive(workflows, id);
  if (!live) (void)workflow::cleanup_abandoned_run(workflows, id);
  auto newest = workflow::list_workflow_runs(workflows, id, 1);
  std::string run_text;
  if (live)
    run_text = ", running";
  else if (!newest.empty())
    run_text = ", last run " + describe_run_status(newest.front());
  std::string watch_text =
      describe_workflow_watchers(workflow_watchers(bots, id), definition) + describe_workflow_trigger(definition);
  std::string hint_text;
  if (auto hint = bot::watch_hint_of_workflow(definition, bots)) {
    system::log_line("workflow", fmt::format("workflow_list: wf:{} polls every {} min; hint {} watch", id,
                                             hint->minutes, hint->source));
    hint_text = "\n  hint: " + describe_polling_hint(*hint);
  }
  std::string folder;
  if (auto found = folders.find(id); found != folders.end()) folder = ", folder " + found->second;
  std::string retry;
  if (definition.routine.kind == "daily" && workflow::schedule_is_valid(definition.routine) &&
      workflow_retries_off(definition))
    retry = ", retry after a failure off";
  return fmt::format("{} {} (wf:{}): {} steps, routine {}{}{}{}{}{}{}{}", id, definition.name, id,
                     definition.steps.size(), workflow::describe_schedule(definition.routine),
                     definition.pin_time ? ", time pinned" : "", folder,
                     definition.suggests == false ? ", suggestions off" : "", retry, watch_text, run_text,
                     hint_text);
}

}  // namespace

std::vector<std::string> workflow_watchers(const std::vector<bot::Bot>& bots, std::int64_t id) {
  std::vector<std::string> watchers;
  for (const auto& candidate : bots) {
    if (!bot::bot_is_autonomous(candidate)) continue;
    auto watch = bot::bot_watch_of(candidate);
    if (!watch || bot::step_kind(watch->action) != "workflow") continue;
    if (watch->workflow && static_cast<std::int64_t>(*watch->workflow) == id) watchers.push_back("@" + candidate.name);
  }
  return watchers;
}

std::string describe_workflow_watchers(const std::vector<std::string>& watchers, const workflow::Workflow& workflow) {
  if (watchers.empty()) return {};
  std::string joined;
  for (const auto& watcher : watchers) joined += (joined.empty() ? "" : ", ") + watcher;
  const std::string& kind = workflow.routine.kind;
  if (kind == "none") return fmt::format(", watched by {}", joined);
  if (kind == "every")
    return fmt::format(", watched by {} (warning: routine and bot watch are both active; duplicate runs possible)",
                       joined);
  return fmt::format(", watched by {} (routine {} kept as a safety net)", joined,
                     workflow::describe_schedule(workflow.routine));
}

std::string describe_workflow_trigger(const workflow::Workflow& workflow) {
  std::string text;
  if (auto trigger = bot::workflow_trigger(workflow)) {
    std::string what = bot::describe_watch(*trigger);
    if (what.empty()) what = "news";
    const bool paused = bot::workflow_trigger_paused(workflow);
    std::string routine_note;
    if (!paused) {
      const std::string& kind = workflow.routine.kind;
      if (kind == "every")
        routine_note = " (its every routine is left to the trigger)";
      else if (kind != "none")
        routine_note = fmt::format(" (routine {} kept as a safety net)", workflow::describe_schedule(workflow.routine));
    }
    std::string note;
    if (const Json* given = trigger->extra.find("note"); given && given->is_string()) {
      std::string_view trimmed = system::trim(given->get_ref<const std::string&>());
      if (!trimmed.empty()) note = fmt::format(", note: \"{}\"", trimmed);
    }
    text += fmt::format(", watches: {} (as @{}){}{}{}", what, bot::workflow_watcher_name(workflow),
                        paused ? " [paused]" : "", routine_note, note);
  }
  auto on_fail = bot_entry(workflow, "onFail");
  if (!on_fail) on_fail = bot_entry(workflow, "on_fail");
  if (on_fail) text += fmt::format(", a failure wakes @{}", *on_fail);
  if (auto notify = bot_entry(workflow, "notify")) text += fmt::format(", each result wakes @{}", *notify);
  return text;
}

std::string describe_run_status(const workflow::Run& run) {
  const std::string word(workflow::run_status_word(run));
  auto first_failed = [&]() -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < run.steps.size(); ++i)
      if (run.steps[i].state == "failed") return i;
    return std::nullopt;
  };
  if (word == "failed") {
    auto at = first_failed();
    return at ? fmt::format("failed at step {}", *at + 1) : std::string("failed");
  }
  if (word == "interrupted") {
    auto at = workflow::run_was_interrupted(run);
    std::size_t step = at ? *at + 1 : 1;
    std::string follow = "the app goes on with it from that step";
    if (const Json* by = run.extra.find("resumedBy"); by && by->is_number_integer() &&
                                                      (!by->is_number_unsigned() || by->get<std::uint64_t>() <= INT64_MAX))
      follow = fmt::format("run {} goes on with it from that step", by->get<std::int64_t>());
    return fmt::format("interrupted at step {} by an app restart; {}", step, follow);
  }
  if (word == "skipped") {
    const Json* previous = run.extra.find("skippedPrevious");
    if (previous && previous->is_object() && previous->contains("note") && (*previous)["note"].is_string())
      return "skipped: " + (*previous)["note"].get<std::string>();
    return "skipped";
  }
  if (word == "waiting") {
    if (auto at = first_failed())
      if (auto left = workflow::left_work_state(run.steps[*at]))
        return fmt::format("waiting at step {}: {}; it runs once that work is committed", *at + 1,
                           workflow::describe_left_work(*left));
    return word;
  }
  return word;
}

bool workflow_retries_off(const workflow::Workflow& workflow) {
  if (workflow.retries == false) return true;
  const Json* extra = workflow.extra.find("retries");
  return extra && extra->is_boolean() && !extra->get<bool>();
}

std::optional<std::pair<fs::path, std::string>> hub_folder_context(const HubContext& project) {
  fs::path hub = project.hub_dir;
  fs::path parent = hub.parent_path();
  if (parent.empty() || parent == hub) return std::nullopt;
  fs::path root = parent.parent_path();
  if (root.empty() || root == parent) return std::nullopt;
  auto recorded = hub::read_folder_json(hub);
  if (!recorded) return std::nullopt;
  return std::make_pair(root, recorded->path);
}

std::map<std::int64_t, std::string> workflow_folder_map(const HubContext& project, const fs::path& workflows) {
  std::map<std::int64_t, std::string> folders;
  auto definitions = workflow::list_workflows(workflows);
  auto context = hub_folder_context(project);
  if (!context) {
    for (const auto& definition : definitions)
      if (definition.folder) folders[definition.id] = *definition.folder;
    return folders;
  }
  const auto& [root, folder] = *context;
  if (auto merged = project::merge_workflow_folders(root, workflows, folder); !merged)
    system::log_line("workflow", fmt::format("workflow folders of {} not merged: {}", folder, merged.error()));
  auto membership = project::read_membership(project::read_sidebar(root));
  const std::string prefix = folder + "|";
  for (const auto& definition : definitions) {
    auto found = membership.find(fmt::format("f|{}|{}", folder, definition.id));
    if (found != membership.end() && found->second.starts_with(prefix))
      folders[definition.id] = found->second.substr(prefix.size());
  }
  return folders;
}

std::expected<std::optional<std::string>, std::string> set_workflow_shared_folder(const fs::path& root,
                                                                                const fs::path& workflows,
                                                                                std::string_view project_folder,
                                                                                std::int64_t id,
                                                                                std::string_view folder) {
  const std::string row = fmt::format("f|{}|{}", project_folder, id);
  const std::string prefix = std::string(project_folder) + "|";
  auto shown = [&]() -> std::optional<std::string> {
    auto membership = project::read_membership(project::read_sidebar(root));
    auto found = membership.find(row);
    if (found == membership.end() || !found->second.starts_with(prefix)) return std::nullopt;
    return found->second.substr(prefix.size());
  };
  std::optional<std::string> before = shown();
  std::string wanted(system::trim(folder));
  std::optional<std::string> target;
  if (!wanted.empty()) target = wanted;
  auto moved = project::move_sidebar_row(root, workflows, project_folder, {}, row, target, std::nullopt);
  if (!moved) return std::unexpected(moved.error());
  std::optional<std::string> now = shown();
  if (before && before != now)
    system::log_line("workflow", fmt::format("workflow {} of {} left its shared folder for {}", id, project_folder,
                                             now.value_or("")));
  return now;
}

std::expected<std::string, std::string> workflow_list(const HubContext& project) {
  const fs::path workflows = hub_workflows_dir(project.hub_dir);
  auto folders = workflow_folder_map(project, workflows);
  auto definitions = workflow::list_workflows(workflows);
  const auto bots = bot::list_bots(bot::hub_bots_location(project.hub_dir));
  if (definitions.empty()) return "(no workflows yet: make one with workflow_put)" + std::string(kTemplatesTail);
  std::string text;
  for (const auto& definition : definitions)
    text += (text.empty() ? "" : "\n") + list_line(workflows, definition, folders, bots);
  return text + std::string(kTemplatesTail);
}

}  // namespace bm::mcp
