#include "tools/workflow_put.h"

#include <algorithm>
#include <fmt/format.h>

#include <ctime>
#include <optional>

#include "bot/bot_folders.h"
#include "bot/ref_kinds.h"
#include "bots/watch_probe_check.h"
#include "workflow/routine_due.h"
#include "bot/workflow_trigger.h"
#include "mission/launch/approval.h"
#include "subcommands/workflow_run_command.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "tools/workflow_rules.h"
#include "tools/workflow_tools.h"
#include "workflow/scheduled.h"
#include "workflow/workflow_store.h"

namespace bm::mcp {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage = R"~(steps is a list of {"kind":"shell","command":...}, {"kind":"agent","engine":"claude"|"codex","prompt":...,"effort":"low"|"medium"|"high"|"xhigh"|"max","unless":...,"goalLoop":true} (effort optional, left out for the agent's default; unless optional, a command line that skips the step without an agent when it ends with 0; goalLoop optional: repeats until BRINDLEMOR-GOAL-COMPLETE, capped at 3 no-progress rounds or 6 hours) or {"kind":"bot","bot":"reviewer","prompt":...,"wait":true} (a bot of bot_list; wait optional: the run holds until the bot's mission is merged and fails the step when it is removed or not merged within 6 hours, a stopped one waited on as the app takes it up again; later steps then get $BRINDLEMOR_BOT_MISSION, $BRINDLEMOR_BOT_COMMIT, $BRINDLEMOR_BOT_BRANCH and $BRINDLEMOR_BOT_SUMMARY, and a later bot step's mission gets them in its goal); routine is {"kind":"none"}, {"kind":"daily","hour":9,"minute":0}, {"kind":"weekly","weekdays":[2,6],"hour":9,"minute":0} (1 is Sunday) or {"kind":"every","minutes":60} (add "from":0,"to":20 to repeat only between those hours); left out, it keeps the routine it has.)~";

constexpr std::string_view kTriggerShape =
    "trigger is an object such as {\"refs\":[\"origin/main\"]}, or null to take it off.";

// A key read as the table of arguments says: absent, a value, or a usage error.
template <typename T>
struct Arg {
  bool present = false;
  bool invalid = false;
  T value{};
};

const Json* member(const Json& args, std::string_view key) {
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// true/false; null counts as absent when `null_absent`, else it is a usage error.
Arg<bool> bool_arg(const Json& args, std::string_view key, bool null_absent) {
  Arg<bool> arg;
  const Json* value = member(args, key);
  if (!value || (null_absent && value->is_null())) return arg;
  arg.present = true;
  if (value->is_boolean())
    arg.value = value->get<bool>();
  else
    arg.invalid = true;
  return arg;
}

// The first key of the pair that is present, even when it is null.
std::string_view first_present(const Json& args, std::string_view preferred, std::string_view other) {
  return member(args, preferred) ? preferred : other;
}

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A name with blanks and "@" at either end dropped.
std::string bare_bot_name(std::string_view text) {
  std::string_view name = system::trim(text);
  while (name.starts_with('@')) name.remove_prefix(1);
  while (name.ends_with('@')) name.remove_suffix(1);
  return std::string(system::trim(name));
}

// Unchanged (none), take off (empty text) or the bot's current name.
std::expected<std::optional<std::string>, std::string> bot_arg(const Json& args, std::string_view key,
                                                               const bot::BotsLocation& bots) {
  const Json* value = member(args, key);
  if (!value) return std::optional<std::string>();
  if (value->is_null()) return std::optional<std::string>(std::string());
  if (!value->is_string()) return std::unexpected(fmt::format("{} is a bot's name.", key));
  std::string name = bare_bot_name(value->get_ref<const std::string&>());
  if (name.empty()) return std::optional<std::string>(std::string());
  auto found = bot::find_bot(bots, name);
  if (!found) return std::unexpected(fmt::format("Not saved: there is no bot @{} for {}.", name, key));
  return std::optional<std::string>(found->name);
}

std::string callable_hint(const std::vector<bot::Bot>& bots) {
  if (bots.empty()) return "This project has no bots; make one with bot_create first.";
  std::string names;
  for (const auto& bot : bots) names += (names.empty() ? "@" : ", @") + bot.name;
  return fmt::format("Bots you can call: {}.", names);
}

const workflow::Workflow* by_name(const std::vector<workflow::Workflow>& list, std::string_view name) {
  for (const auto& definition : list)
    if (definition.name == name) return &definition;
  return nullptr;
}

workflow::Routine routine_none() {
  workflow::Routine routine;
  routine.kind = "none";
  return routine;
}

}  // namespace

std::optional<workflow::Step> parse_step_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto kind = string_member(value, "kind");
  if (!kind) return std::nullopt;
  workflow::Step step;
  step.kind = *kind;
  // An optional text: absent or null is none; anything but a text refuses.
  auto optional_text = [&](std::string_view key, std::optional<std::string>& out) {
    const Json* field = member(value, key);
    if (!field || field->is_null()) return true;
    if (!field->is_string()) return false;
    out = field->get<std::string>();
    return true;
  };
  auto optional_extra_text = [&](std::string_view key) {
    std::optional<std::string> text;
    if (!optional_text(key, text)) return false;
    if (text) step.extra.set(key, Json(*text));
    return true;
  };
  if (*kind == "shell") {
    step.command = string_member(value, "command");
    return step.command ? std::optional(step) : std::nullopt;
  }
  if (*kind == "agent") {
    step.engine = string_member(value, "engine");
    step.prompt = string_member(value, "prompt");
    if (!step.engine || !step.prompt) return std::nullopt;
    std::optional<std::string> effort;
    if (!optional_text("effort", effort)) return std::nullopt;
    if (effort) {
      constexpr std::string_view kEfforts[] = {"low", "medium", "high", "xhigh", "max"};
      if (std::find(std::begin(kEfforts), std::end(kEfforts), *effort) != std::end(kEfforts))
        step.effort = *effort;
      else if (*effort != "default")
        return std::nullopt;
    }
    if (!optional_text("unless", step.unless)) return std::nullopt;
    if (const Json* loop = member(value, "goalLoop"); loop && !loop->is_null()) {
      if (!loop->is_boolean()) return std::nullopt;
      if (loop->get<bool>()) step.goal_loop = true;
    }
    return step;
  }
  if (*kind == "emit") {
    auto topic = string_member(value, "topic");
    auto message = string_member(value, "message");
    if (!topic || !message) return std::nullopt;
    step.extra.set("topic", Json(*topic));
    step.extra.set("message", Json(*message));
    if (!optional_extra_text("ref")) return std::nullopt;
    return step;
  }
  if (*kind == "bot") {
    step.bot = string_member(value, "bot");
    step.prompt = string_member(value, "prompt");
    if (!step.bot || !step.prompt) return std::nullopt;
    if (const Json* wait = member(value, "wait"); wait && !wait->is_null()) {
      if (!wait->is_boolean()) return std::nullopt;
      step.wait = wait->get<bool>();
    }
    if (!optional_extra_text("ref") || !optional_extra_text("channel")) return std::nullopt;
    return step;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> put_workflow(const HubContext& project, const Json& args) {
  const fs::path workflows = hub_workflows_dir(project.hub_dir);
  const auto listed = workflow::list_workflows(workflows);

  std::string name;
  if (auto given = string_member(args, "name"); given && !system::trim(*given).empty()) {
    name = std::string(system::trim(*given));
  } else if (const Json* id = member(args, "id"); id && id->is_number_integer()) {
    const bool fits = !id->is_number_unsigned() || id->get<std::uint64_t>() <= INT64_MAX;
    for (const auto& definition : listed)
      if (fits && definition.id == id->get<std::int64_t>()) {
        name = std::string(system::trim(definition.name));
        break;
      }
  }
  const workflow::Workflow* existing = by_name(listed, name);

  bool invalid = false;
  workflow::Routine routine;
  const bool routine_given = member(args, "routine") != nullptr;
  if (routine_given) {
    auto parsed = parse_routine_arg(args["routine"]);
    if (parsed)
      routine = std::move(*parsed);
    else
      invalid = true;
  } else if (existing) {
    routine = existing->routine;
    system::log_line("workflow", fmt::format("an agent's save of a workflow named no routine: kept {}",
                                             workflow::describe_schedule(routine)));
  } else {
    routine = routine_none();
  }

  std::vector<workflow::Step> steps;
  if (const Json* given = member(args, "steps")) {
    if (!given->is_array()) invalid = true;
    else
      for (const auto& element : *given) {
        auto step = parse_step_json(element);
        if (!step) {
          invalid = true;
          break;
        }
        steps.push_back(std::move(*step));
      }
  } else if (existing) {
    steps = existing->steps;
  }

  std::optional<std::string> folder;
  if (const Json* given = member(args, "folder")) {
    if (given->is_string())
      folder = given->get<std::string>();
    else
      invalid = true;
  }
  auto paused = bool_arg(args, first_present(args, "trigger_paused", "triggerPaused"), true);
  auto pinned = bool_arg(args, first_present(args, "pin_time", "pinTime"), true);
  auto suggests = bool_arg(args, "suggests", false);
  auto retries = bool_arg(args, "retries", false);
  if (invalid || paused.invalid || pinned.invalid || suggests.invalid || retries.invalid)
    return std::unexpected(std::string(kUsage));

  // Trigger: unchanged (none), null to take it off, or the stored form of the new watch.
  std::optional<Json> trigger;
  if (const Json* given = member(args, "trigger")) {
    if (!given->is_null() && !given->is_object()) return std::unexpected(std::string(kTriggerShape));
    // Checked on a scratch copy first, so a bad trigger saves nothing at all.
    workflow::Workflow scratch;
    if (auto checked = bot::set_workflow_trigger(scratch, *given); !checked) return std::unexpected(checked.error());
    const Json* checked = scratch.extra.find("trigger");
    if (!checked) {
      trigger = Json(nullptr);
    } else {
      auto watch = bot::read_stored_watch(*checked);
      if (!watch) return std::unexpected(watch.error());
      // The watch fetches its addresses on its own: inside addresses need the user's say.
      if (mission::approval_mode(system::data_dir()) != "all")
        for (const auto& address : watch->urls.value_or(std::vector<std::string>{}))
          if (!bot::is_public_web_address(address)) {
            system::log_line("workflow",
                             fmt::format("workflow_put refused: non-public trigger url '{}' without approval=all", address));
            return std::unexpected(std::string(
                "trigger.urls cannot point to loopback, private, or internal addresses unless approval is \"all\"."));
          }
      // A trigger runs its own workflow; it names no action of a bot.
      watch->action.reset();
      watch->workflow.reset();
      // The probe is a shell command run every few minutes without asking: an agent
      // may only bring a new one at the approval level that allows everything.
      std::optional<bot::BotWatch> old = existing ? bot::workflow_trigger(*existing) : std::nullopt;
      if (auto refused = check_watch_probe(*watch, old ? &*old : nullptr, name)) return std::unexpected(*refused);
      Json stored = bot::bot_watch_json(*watch);
      if (old)
        for (const auto& [key, value] : old->extra)
          if (key != "probe_by" && !stored.contains(key)) stored[key] = value;
      trigger = std::move(stored);
    }
  }

  const bot::BotsLocation bots = bot::hub_bots_location(project.hub_dir);
  auto notify = bot_arg(args, "notify", bots);
  if (!notify) return std::unexpected(notify.error());
  auto on_fail = bot_arg(args, first_present(args, "on_fail", "onFail"), bots);
  if (!on_fail) return std::unexpected(on_fail.error());

  const auto callable = bot::list_bots(bots);
  for (auto& step : steps) {
    if (step.kind != "bot") continue;
    std::string wanted = bare_bot_name(step.bot.value_or(""));
    auto found = bot::find_bot(bots, wanted);
    if (!found) {
      system::log_line("workflow", fmt::format("an agent's workflow not saved: its bot step names no bot ({} known)",
                                               callable.size()));
      return std::unexpected(fmt::format("Not saved: there is no bot @{}. {}", wanted, callable_hint(callable)));
    }
    if (system::trim(step.prompt.value_or("")).empty())
      return std::unexpected(
          fmt::format("Not saved: a bot step needs a prompt, what @{} should do.", step.bot.value_or("")));
  }

  if (auto refused = check_new_shell_steps(steps, existing ? existing->steps : std::vector<workflow::Step>{}, "workflow"))
    return std::unexpected(std::move(*refused));

  // First save.
  workflow::Workflow saved;
  if (!existing) {
    std::optional<std::string> new_folder = workflow::non_blank_text(folder);
    auto made = workflow::write_new_workflow(workflows, name, steps, routine, new_folder);
    if (!made) return std::unexpected(made.error());
    saved = std::move(*made);
    if (pinned.value || (suggests.present && !suggests.value) || (retries.present && !retries.value)) {
      if (pinned.value) saved.pin_time = true;
      if (suggests.present && !suggests.value) saved.suggests = false;
      if (retries.present && !retries.value) saved.retries = false;
      saved.extra.remove("retries");
      saved.extra.remove("pinTime");
      auto again = workflow::save_workflow_file(workflows, saved);
      if (!again) return std::unexpected(again.error());
      saved = std::move(*again);
    }
  } else {
    workflow::Workflow copy = *existing;
    copy.steps = steps;
    copy.routine = routine;
    if (folder) copy.folder = workflow::non_blank_text(folder);
    if (suggests.present) copy.suggests = suggests.value ? std::nullopt : std::optional(false);
    if (retries.present) {
      copy.retries = retries.value ? std::nullopt : std::optional(false);
      copy.extra.remove("retries");
    }
    if (pinned.present) {
      copy.pin_time = pinned.value;
      copy.extra.remove("pinTime");
    }
    auto stored = workflow::save_workflow_file(workflows, std::move(copy));
    if (!stored) return std::unexpected(stored.error());
    saved = std::move(*stored);
  }

  // Second stage: the trigger, its pause and the bots woken by results.
  if (trigger || paused.present || *notify || *on_fail) {
    workflow::Workflow copy = saved;
    // Stored as checked: reading it again would drop the mark of who set its probe.
    if (trigger) {
      if (trigger->is_null())
        copy.extra.remove("trigger");
      else
        copy.extra.set("trigger", *trigger);
    }
    if (paused.present) {
      copy.extra.set("triggerPaused", Json(paused.value));
      copy.extra.remove("trigger_paused");
    }
    auto set_bot = [&](std::string_view key, const std::optional<std::string>& value) {
      if (!value) return;
      if (value->empty())
        copy.extra.remove(key);
      else
        copy.extra.set(key, Json(*value));
    };
    set_bot("notify", *notify);
    set_bot("onFail", *on_fail);
    copy.extra.remove("on_fail");
    auto stored = workflow::save_workflow_file(workflows, std::move(copy));
    if (!stored) return std::unexpected(stored.error());
    saved = std::move(*stored);
    system::log_line("workflow", fmt::format("workflow trigger of {} saved by an agent: {}", saved.id,
                                             paused.present && paused.value ? " (paused)" : ""));
  }

  std::optional<std::string> shown_folder;
  auto context = hub_folder_context(project);
  if (folder && context) {
    auto filed = set_workflow_shared_folder(context->first, workflows, context->second, saved.id, *folder);
    if (!filed) return std::unexpected(filed.error());
    shown_folder = *filed;
  } else {
    auto folders = workflow_folder_map(project, workflows);
    if (auto found = folders.find(saved.id); found != folders.end()) shown_folder = found->second;
  }

  if (auto reread = workflow::read_workflow_file(workflows, saved.id)) saved = std::move(*reread);
  const std::string schedule = workflow::describe_schedule(saved.routine);
  const char* verb = existing ? "updated" : "created";
  system::log_line("workflow", fmt::format("{} {} by an agent, routine {}, not run", saved.id, verb, schedule));

  std::string first_run;
  if (auto when = routine_first_run_text(saved.routine, static_cast<std::int64_t>(std::time(nullptr))))
    first_run = fmt::format("Its routine first runs it at {}. ", *when);
  return fmt::format(
      "{} workflow {} {} (wf:{}): {} steps, routine {}{}{}. Saved; it shows on the app's 'Workflows' page and needs no "
      "run now. {}Use workflow_run only when the user asks for a run now.",
      verb, saved.id, saved.name, saved.id, saved.steps.size(), schedule,
      shown_folder ? ", folder " + *shown_folder : std::string(), describe_workflow_trigger(saved), first_run);
}

namespace {

struct WorkflowTemplate {
  std::string_view id;
  std::string_view name;
  std::string_view prompt;  // {} the target, {} the most companies a run adds
};

constexpr WorkflowTemplate kTemplates[] = {
    {"find-leads", "Find leads",
     "Find sales leads for the user's Brindlemor CRM. Target: {}\nOpen web pages only with Brindlemor's browser tools (browser_open, browser_state, browser_do, and browser_close for every window you opened before you end; agent_spawn and agent_wait for helpers). If the target names a page or site, start there. Do not edit, commit or switch branches in this folder: the leads go to the CRM, nothing to files. 1) Call crm_list with kind accounts, then with kind contacts, and keep the companies, sites and addresses already there. 2) Find up to {} companies that fit the target and are not in the CRM yet (the same name, or the same web site), and for each one decision maker (founder, CEO, head of sales or of the team the target names) with their role and a public work address when the page shows one. Never guess an address. 3) For each new company: crm_add kind account with name, site and in note one line on why it fits the target; crm_add kind contact with name, role, email and account; crm_add kind deal with name \"<company> lead\", account and stage lead. A reply that a record is in the CRM already is not a failure: skip it and go on. 4) End with one sentence: how many companies were added, how many were skipped as already in the CRM."},
};
constexpr std::string_view kFindLeadsHint =
    "the target: industry, region and size, such as \"B2B SaaS in Seoul, 10 to 50 people\"";
constexpr std::size_t kTargetChars = 500;
constexpr int kLeadsPerRun = 10;

// The target's non-empty lines, trimmed and joined by single blanks, cut to 500 characters.
std::string target_text(const Json& args) {
  auto given = string_member(args, "target");
  if (!given) return {};
  std::string joined;
  std::string_view rest = *given;
  while (!rest.empty()) {
    std::size_t feed = rest.find('\n');
    std::string_view line = rest.substr(0, feed);
    rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view trimmed = system::trim(line);
    if (!trimmed.empty()) joined += (joined.empty() ? "" : " ") + std::string(trimmed);
  }
  if (system::utf8_char_count(joined) <= kTargetChars) return joined;
  std::size_t at = 0;
  for (std::size_t seen = 0; at < joined.size() && seen < kTargetChars; ++seen) {
    ++at;
    while (at < joined.size() && (static_cast<unsigned char>(joined[at]) & 0xC0) == 0x80) ++at;
  }
  return joined.substr(0, at);
}

}  // namespace

std::expected<std::string, std::string> make_workflow_from_template(std::string_view template_text, const Json& args,
                                                                    const fs::path& workflows) {
  std::string text(system::trim(template_text));
  std::string wanted = system::to_lower(text);
  const WorkflowTemplate* row = nullptr;
  for (const auto& candidate : kTemplates)
    if (wanted == candidate.id || wanted == system::to_lower(candidate.name)) row = &candidate;
  if (!row) {
    std::string ids;
    for (const auto& candidate : kTemplates) ids += (ids.empty() ? "" : ", ") + std::string(candidate.id);
    return std::unexpected(fmt::format("There is no template \"{}\". Templates: {}.", text, ids));
  }
  std::string target = target_text(args);
  if (target.empty()) return std::unexpected(fmt::format("A template needs a target: {}.", kFindLeadsHint));

  const auto listed = workflow::list_workflows(workflows);
  const workflow::Workflow* existing = by_name(listed, row->name);
  workflow::Routine routine = existing ? existing->routine : routine_none();
  if (const Json* given = member(args, "routine")) {
    auto parsed = parse_routine_arg(*given);
    if (!parsed)
      return std::unexpected(std::string(
          "routine is {\"kind\":\"none\"}, {\"kind\":\"daily\",\"hour\":9,\"minute\":0} or "
          "{\"kind\":\"every\",\"minutes\":60}."));
    routine = std::move(*parsed);
  }
  workflow::Step step;
  step.kind = "agent";
  step.engine = "claude";
  step.prompt = fmt::format(fmt::runtime(row->prompt), target, kLeadsPerRun);
  step.effort = "low";

  workflow::Workflow saved;
  const char* verb = existing ? "updated" : "created";
  if (!existing) {
    auto made = workflow::write_new_workflow(workflows, std::string(row->name), {step}, routine, "CRM");
    if (!made) return std::unexpected(made.error());
    saved = std::move(*made);
  } else {
    workflow::Workflow copy = *existing;
    copy.steps = {step};
    copy.routine = routine;
    copy.folder = "CRM";
    auto stored = workflow::save_workflow_file(workflows, std::move(copy));
    if (!stored) return std::unexpected(stored.error());
    saved = std::move(*stored);
  }
  const std::string schedule = workflow::describe_schedule(saved.routine);
  system::log_line("workflow", fmt::format("{} {} from template '{}' by an agent, routine {}, not run", saved.id, verb,
                                           text, schedule));
  return fmt::format(
      "{} workflow {} {} from template {}: {} steps, routine {}{}. Saved; it shows on the app's 'Workflows' page. Use "
      "workflow_run only when the user asks for a run now.",
      verb, saved.id, saved.name, text, saved.steps.size(), schedule,
      saved.folder ? ", folder " + *saved.folder : std::string());
}

}  // namespace bm::mcp
