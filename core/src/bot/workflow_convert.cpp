/*
 * Moves the job of watching from a workflow's routine or a bot into one place, so that the same
 * work is not started twice. Saving a watch stores it as a trigger in the workflow's own file and
 * puts away the old bot file of that name. Converting a workflow either sets such a trigger or
 * makes a real bot, depending on the watch's action or the number of steps. Both read the
 * workflow, change it in memory and write it back near the end, after names were checked against
 * existing triggers. The helpers normalise names and derive the engine and the probe interval from
 * the steps and routine.
 */
#include "bot/workflow_convert.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "bot/bot_folders.h"
#include "bot/watch_poll.h"
#include "bot/watch_refs.h"
#include "bot/workflow_trigger.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "workflow/workflow_file.h"

namespace bm::bot {

namespace {

namespace fs = std::filesystem;

// Also the longest name the error texts below promise; the numbered names made during conversion
// are cut to stay within it.
constexpr std::size_t kNameMax = 32;
constexpr std::string_view kKnownEngines[] = {"claude", "codex", "antigravity", "grok", "muse", "tav"};

// Named apart from the other bot files' helpers: unity batches compile them together.
std::string convert_say(std::string_view english, std::string_view korean) {
  return std::string(system::ui_is_korean() ? korean : english);
}

// A watch without sources counts only if its probe is real text: blank ones and those that still
// begin with the placeholder do not. Conversion drops a watch that fails this and builds one from
// the routine instead.
bool watch_counts(const BotWatch& watch) {
  if (!watch.sources.empty()) return true;
  if (!watch.probe) return false;
  std::string_view probe = system::trim(*watch.probe);
  return !probe.empty() && !probe.starts_with(WATCH_PROBE_PLACEHOLDER);
}

bool has_check(const workflow::Step& step) {
  return step.kind == "agent" && step.unless && !system::trim(*step.unless).empty();
}

// Picks one step and uses its engine: the first agent step with a check, else the first step with
// an engine or a prompt, else the first step. There is no second try, so if the picked step names
// no engine or an unlisted one, the answer is "claude" even when a later step names another.
std::string chosen_engine(const workflow::Workflow& w) {
  const workflow::Step* from = nullptr;
  for (const auto& s : w.steps)
    if (has_check(s)) {
      from = &s;
      break;
    }
  if (!from)
    for (const auto& s : w.steps)
      if (s.engine || s.prompt) {
        from = &s;
        break;
      }
  if (!from && !w.steps.empty()) from = &w.steps.front();
  if (from && from->engine &&
      std::find(std::begin(kKnownEngines), std::end(kKnownEngines), *from->engine) != std::end(kKnownEngines))
    return *from->engine;
  return "claude";
}

// Names are compared in this form, so " @Reviewer" and "reviewer" are the same name.
std::string bare(std::string_view name) {
  name = system::trim(name);
  while (!name.empty() && name.front() == '@') name.remove_prefix(1);
  return system::to_lower(name);
}

// Every 10 minutes gives 600 seconds, and every 2000 minutes would give 120000, which is cut to
// one day, 86400. Zero, negative or missing minutes and unlisted kinds fall through to 300. The
// value is widened before multiplying.
std::uint64_t probe_seconds(const workflow::Routine& routine) {
  if (routine.kind == "every" && routine.minutes && *routine.minutes > 0)
    return std::clamp<std::uint64_t>(static_cast<std::uint64_t>(*routine.minutes) * 60, 30, 86400);
  if (routine.kind == "daily" || routine.kind == "weekly") return 86400;
  return 300;
}

// An empty kind and "none" mean the same, so callers compare with "none" alone.
std::string routine_word(const workflow::Routine& routine) { return routine.kind.empty() ? "none" : routine.kind; }

}  // namespace

// "Nightly Build!!" becomes "nightly-build": each run of other characters turns into one hyphen,
// and hyphens at the ends are removed. A name with no ASCII letter, digit or underscore leaves
// nothing, so workflow 7 would get "watch-7".
std::string workflow_bot_name(std::string_view workflow_name, std::int64_t number) {
  std::string out;
  for (char c : system::to_lower_ascii(workflow_name)) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (keep)
      out += c;
    else if (out.empty() || out.back() != '-')
      out += '-';
  }
  while (!out.empty() && out.front() == '-') out.erase(0, 1);
  // The cut comes before the trailing hyphens are removed because it can leave a hyphen at the
  // end. Only ASCII is left by now, so it cannot split a character.
  if (out.size() > kNameMax) out.resize(kNameMax);
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? fmt::format("watch-{}", number) : out;
}

std::expected<workflow::Workflow, std::string> save_watch_as_workflow_trigger(const fs::path& data, const fs::path& hub,
                                                                              std::string_view name, std::string_view role,
                                                                              const BotWatch& watch, PausedSwitch paused,
                                                                              bool disable_routine, bool shared) {
  std::string_view trimmed = system::trim(name);
  while (!trimmed.empty() && trimmed.front() == '@') trimmed.remove_prefix(1);
  const std::string watcher(trimmed);
  if (!is_valid_bot_name(watcher))
    return std::unexpected(convert_say("A bot's name is 1 to 32 letters, digits, - or _, such as \"reviewer\".",
                               "봇 이름은 1~32자의 글자, 숫자, - 또는 _입니다. 예: \"reviewer\"."));
  // Both parts are needed: a workflow number and the action "workflow", compared without regard to
  // case or outer spaces. The number may be read below only because this held.
  const bool runs = watch.workflow && system::to_lower_ascii(system::trim(watch.action.value_or(""))) == "workflow";
  if (!runs) return std::unexpected("A watch that runs a workflow names it: watch.workflow is the workflow's number.");
  const auto number = static_cast<std::int64_t>(*watch.workflow);
  // The hub folder's name is the key under which the project's workflows are found in the data
  // folder.
  const std::string place = system::utf8_lossy(hub.filename().native());
  if (shared) {
    system::log_line("workflow", fmt::format("workflow trigger: shared bot {} refused running workflow {} of {} on its own",
                                             watcher, number, place));
    return std::unexpected(fmt::format(
        "A shared bot cannot run workflow #{} of one project on its own. Give workflow #{} a trigger (workflow_put with "
        "trigger) for WHEN it runs, or let @{} judge: it may still run the workflow when it decides to.",
        number, number, watcher));
  }
  auto workflows = workflow::workflows_dir_in(data, place);
  if (!workflows) return std::unexpected(workflows.error());
  // This workflow itself is left out, so saving its trigger again under the same name is allowed.
  for (const auto& other : workflow::list_workflows(*workflows))
    if (other.id != number && workflow_trigger(other) && bare(workflow_watcher_name(other)) == system::to_lower(watcher))
      return std::unexpected(
          fmt::format("There is already a trigger named {} (workflow #{}). Pick another name.", watcher, other.id));
  auto definition = workflow::read_workflow_file(*workflows, number);
  if (!definition) return std::unexpected(fmt::format("There is no workflow #{}.", number));

  BotWatch trigger = watch;
  // The trigger lives in the workflow it starts, so the action and the workflow number would only
  // repeat what its place already says. The caller's watch is left untouched.
  trigger.action.reset();
  trigger.workflow.reset();
  trigger.extra.remove("probe_by");
  Json stored = bot_watch_json(trigger);
  // The role is kept as a note only when it is not blank; otherwise the trigger has no such field.
  if (std::string note(system::trim(role)); !note.empty()) stored["note"] = note;
  definition->extra.set("trigger", std::move(stored));
  definition->extra.set("watcher", Json(watcher));
  // Any other value of the switch leaves a stored "triggerPaused" as it was, so editing a trigger
  // does not resume a paused one by accident.
  if (paused == PausedSwitch::on) definition->extra.set("triggerPaused", Json(true));
  if (paused == PausedSwitch::off) definition->extra.set("triggerPaused", Json(false));
  const std::string before = routine_word(definition->routine);
  if (disable_routine && before != "none") {
    // A watch on GitHub or on an "origin/" ref keeps a clock routine: an existing daily or weekly
    // one stays, and any other becomes daily at 9:00. Other watches have their routine turned off.
    // A workflow that had no routine does not gain one here.
    bool clock = watch_sources_include_github(trigger);
    for (const auto& ref : watch_refs(trigger)) clock = clock || ref.starts_with("origin/");
    if (clock) {
      if (before != "daily" && before != "weekly") {
        workflow::Routine daily;
        daily.kind = "daily";
        daily.hour = 9;
        daily.minute = 0;
        definition->routine = daily;
      }
    } else {
      definition->routine = workflow::Routine{};
      definition->routine.kind = "none";
    }
  }
  // Written before the old bot file is touched, so if this fails the bot is still in its place.
  if (auto written = workflow::write_workflow_file(*definition, workflow::workflow_file_path(*workflows, number)); !written)
    return std::unexpected(written.error());
  bool moved = false;
  const fs::path old = hub / "bots" / bot_file_name(watcher);
  // Putting the old file away is a best effort: errors land in `ec` and do not fail the save. The
  // rename sets `ec` last, so `moved` tells whether the rename itself worked and only changes the
  // log line.
  std::error_code ec;
  if (fs::is_regular_file(old, ec)) {
    fs::create_directories(hub / "bots" / ".migrated", ec);
    fs::rename(old, hub / "bots" / ".migrated" / old.filename(), ec);
    moved = !ec;
  }
  system::log_line("workflow", fmt::format("workflow trigger: workflow {} of {} watches as @{} ({}); no bot saved{}", number,
                                           place, watcher, describe_watch(trigger),
                                           moved ? ", its old bot file moved to bots/.migrated" : ""));
  return *definition;
}

std::expected<Bot, std::string> convert_workflow_to_bot(const fs::path& hub, const fs::path& data, std::int64_t number,
                                                        std::optional<std::string> name, std::optional<BotWatch> watch) {
  const std::string place = system::utf8_lossy(hub.filename().native());
  auto workflows = workflow::workflows_dir_in(data, place);
  if (!workflows) return std::unexpected(workflows.error());
  auto definition = workflow::read_workflow_file(*workflows, number);
  if (!definition) return std::unexpected(fmt::format("There is no workflow {}.", number));
  if (watch && !watch_counts(*watch)) watch.reset();

  // The iterator points into definition->steps and is read again when a watch is built, so the
  // steps must not be changed in between.
  const auto check = std::find_if(definition->steps.begin(), definition->steps.end(), has_check);
  // Without a usable watch both are needed: the routine gives the interval and the step's check
  // gives the probe. This test is also what makes it valid to read `check` further down.
  if (!watch && (routine_word(definition->routine) == "none" || check == definition->steps.end())) {
    system::log_line("bot", fmt::format("workflow {} of {} not made a bot: no routine or no agent step with a check",
                                        number, place));
    return std::unexpected(convert_say("Only a workflow with a routine and an agent step that has a check (unless) can become a bot.",
                               "루틴과 확인 명령(unless)이 있는 에이전트 단계가 있는 워크플로만 봇이 될 수 있습니다."));
  }
  // "judge" asks for a bot that judges with its engine, which its stored watch says by
  // naming no action.
  std::optional<std::string> action;
  if (watch && watch->action) {
    action = system::to_lower_ascii(system::trim(*watch->action));
    if (*action == "judge") watch->action.reset();
  }
  // A given watch becomes a trigger when it names no action or "workflow"; "judge" or any other
  // action leads to a bot. Without a watch the steps decide: one step makes a bot, two or more
  // make a trigger.
  const bool trigger_case = watch ? (!action || *action == "workflow") : definition->steps.size() > 1;
  const BotsLocation location = hub_bots_location(hub);
  const auto bots = list_bots(location);

  if (trigger_case) {
    std::vector<std::string> watchers;
    for (const auto& b : bots) {
      // Bots that are idle, not autonomous or without a watch object start nothing by themselves,
      // so they do not block the trigger. An unset autonomous counts as true.
      if (b.idle || !b.autonomous.value_or(true) || !b.watch || !b.watch->is_object()) continue;
      auto a = b.watch->find("action");
      auto w = b.watch->find("workflow");
      if (a != b.watch->end() && a->is_string() && system::to_lower_ascii(system::trim(a->get<std::string>())) == "workflow" &&
          w != b.watch->end() && w->is_number_integer() && w->get<std::int64_t>() == number)
        watchers.push_back("@" + b.name);
    }
    // The workflow's own trigger counts as a watcher, so converting the same workflow a second
    // time ends here with that watcher's name.
    if (workflow_trigger(*definition)) watchers.push_back("@" + workflow_watcher_name(*definition));
    if (!watchers.empty()) {
      std::string joined;
      for (const auto& w : watchers) joined += (joined.empty() ? "" : ", ") + w;
      system::log_line("bot", fmt::format("workflow {} of {} not made a bot: already watched by {}", number, place, joined));
      return std::unexpected(fmt::format(
          "Workflow {} is already watched by {}. Edit that bot instead of creating a duplicate watcher.", number, joined));
    }
  }
  // A single step checked by "make test" in a routine of every 10 minutes gives the probe "make
  // test", an interval of 600 seconds and the action "mission". With several steps the action is
  // "workflow" and the number is stored too.
  if (!watch) {
    BotWatch built;
    built.sources = {"probe"};
    built.probe = std::string(system::trim(*check->unless));
    built.probe_every = probe_seconds(definition->routine);
    built.action = definition->steps.size() == 1 ? "mission" : "workflow";
    if (definition->steps.size() > 1) built.workflow = static_cast<std::uint64_t>(number);
    watch = std::move(built);
  }

  // Another workflow's trigger of this project counts as a taken name too.
  auto taken = [&](std::string_view candidate) {
    const std::string wanted = bare(candidate);
    for (const auto& b : bots)
      if (system::to_lower(b.name) == wanted) return true;
    for (const auto& other : workflow::list_workflows(*workflows))
      if (other.id != number && workflow_trigger(other) && bare(workflow_watcher_name(other)) == wanted) return true;
    return false;
  };
  // A given name must be valid and free, or the conversion stops; it is not altered to fit. From
  // here on `name` holds the form without marks and in lower case.
  if (name) {
    std::string given = bare(*name);
    if (!is_valid_bot_name(given)) {
      system::log_line("workflow", fmt::format("workflow {}: refused a watcher name that breaks the bot name rule ({} chars)",
                                               number, system::utf8_char_count(*name)));
      return std::unexpected(convert_say("A bot's name is 1 to 32 letters, digits, - or _, such as \"reviewer\".",
                                 "봇 이름은 1~32자의 글자, 숫자, - 또는 _입니다. 예: \"reviewer\"."));
    }
    if (taken(given))
      return std::unexpected(fmt::format("{} @{}. {}", convert_say("There is already a bot named", "이미 같은 이름의 봇이 있습니다:"),
                                         given, convert_say("Pick another name.", "다른 이름을 고르세요.")));
    name = given;
  }
  const std::string before = routine_word(definition->routine);

  if (trigger_case) {
    // The order of choice is the given name, then a watcher name already stored in the workflow,
    // then one derived from the workflow's name.
    std::string watcher = name ? *name : workflow_bot_name(definition->name, number);
    if (!name)
      if (const Json* kept = definition->extra.find("watcher"); kept && kept->is_string() && !kept->get<std::string>().empty())
        watcher = bare(kept->get<std::string>());
    definition->extra.set("watcher", Json(watcher));
    BotWatch trigger = *watch;
    trigger.action.reset();
    trigger.workflow.reset();
    definition->extra.set("trigger", bot_watch_json(trigger));
    // One source "github" or one ref that check_ref_name accepts is enough to keep a clock routine
    // beside the trigger.
    bool branches = std::find(trigger.sources.begin(), trigger.sources.end(), "github") != trigger.sources.end();
    if (trigger.refs)
      for (const auto& ref : *trigger.refs) branches = branches || check_ref_name(ref).has_value();
    if (!branches) {
      definition->routine = workflow::Routine{};
      definition->routine.kind = "none";
    } else if (before != "daily" && before != "weekly") {
      workflow::Routine daily;
      daily.kind = "daily";
      daily.hour = 9;
      daily.minute = 0;
      definition->routine = daily;
    }
    auto written = workflow::write_workflow_file(*definition, workflow::workflow_file_path(*workflows, number));
    if (!written) return std::unexpected(written.error());
    system::log_line("workflow", fmt::format("workflow trigger set on workflow {} of {} as {} ({}); routine {} now {}, no bot made",
                                             number, place, watcher, describe_watch(trigger), before,
                                             routine_word(definition->routine)));
    // The bot returned here is built from the workflow's definition and was not written as a bot
    // file.
    auto shown = workflow_watch_bot(*definition);
    if (!shown) return std::unexpected(fmt::format("Workflow {} kept no trigger.", number));
    return *shown;
  }

  std::string chosen;
  if (name) {
    chosen = *name;
  } else {
    const std::string base = workflow_bot_name(definition->name, number);
    // Tries the base name, then "-2" up to "-20". The base is shortened to make room: 32
    // characters with "-2" are cut to 30 first, so the result is 32 again. A hyphen left by the
    // cut is removed, which avoids "--2".
    for (int i = 1; i <= 20 && chosen.empty(); ++i) {
      std::string candidate = base;
      if (i > 1) {
        std::string suffix = fmt::format("-{}", i);
        candidate.resize(std::min(candidate.size(), kNameMax - suffix.size()));
        while (!candidate.empty() && candidate.back() == '-') candidate.pop_back();
        candidate += suffix;
      }
      if (!taken(candidate)) chosen = candidate;
    }
    if (chosen.empty()) return std::unexpected(fmt::format("No free bot name was found for the workflow {}.", number));
  }
  const std::string engine = chosen_engine(*definition);
  auto made = write_bot(location, chosen,
                        fmt::format("Works on workflow #{} {}: reads its current steps each time.", number, definition->name),
                        engine, false);
  if (!made) return std::unexpected(made.error());
  // From here the bot exists on disk, so each later failure must go through this to delete it and
  // pass on the error. Otherwise a half-made bot would stay and keep its name taken.
  auto undo = [&](std::string error) -> std::expected<Bot, std::string> {
    (void)delete_bot(location, chosen);
    return std::unexpected(std::move(error));
  };
  if (auto set = set_bot_watch(location, chosen, bot_watch_json(*watch)); !set) return undo(set.error());
  auto bot = set_bot_extra(location, chosen, "workflow", Json(number));
  if (!bot) return undo(bot.error());
  // The routine is turned off last, once the bot has its watch and workflow number. If that write
  // fails the bot is deleted again, so the workflow does not run from its routine and the bot at
  // the same time.
  definition->routine = workflow::Routine{};
  definition->routine.kind = "none";
  if (auto written = workflow::write_workflow_file(*definition, workflow::workflow_file_path(*workflows, number)); !written) {
    system::log_line("bot", fmt::format("workflow {} of {} not made a bot: its routine could not be turned off: {}", number,
                                        place, written.error()));
    return undo(written.error());
  }
  system::log_line("bot", fmt::format("workflow {} of {} became bot {} ({}): direct mission, reads the workflow by "
                                      "reference; routine {} turned off, workflow kept",
                                      number, place, chosen, engine, before));
  return *bot;
}

}  // namespace bm::bot
