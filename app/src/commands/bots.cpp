/*
 * Answers the window's calls about bots, their events, shares, watches and the workflows they run.
 * Handlers read their arguments from a JSON object, resolve the project to a bots location, hub or
 * folder, call the bot library and return either JSON or the first error met, so nothing is
 * written before the arguments have parsed. The lasting state is on disk in the data folder.
 * Handlers that change what is watched write first and drop the watch caches afterwards. Slow
 * work, such as a judgment, goes to a thread of its own, and the answer does not wait for it. The
 * table at the end ties command names to handlers.
 */
#include "commands/bots.h"

#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bot/bot_activity.h"
#include "bot/bot_dry_run.h"
#include "bot/bot_events.h"
#include "bot/bot_folders.h"
#include "bot/bot_shares.h"
#include "bot/judgment_run.h"
#include "bot/wake_pass.h"
#include "bot/watch_filters.h"
#include "bot/watch_record.h"
#include "bot/watch_hints.h"
#include "bot/watch_poll.h"
#include "bot/workflow_convert.h"
#include "bot/workflow_trigger.h"
#include "bot/direct_request.h"
#include "commands/command_support.h"
#include "commands/workflows.h"
#include "desktop_services.h"
#include "hub/app_events.h"
#include "hub/channel_messages.h"
#include "hub_changed.h"
#include "shell/args.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "hub/hub_folders.h"
#include "threads.h"
#include "workflow/scheduled.h"
#include "workflow/workflow_file.h"
#include "wire/bot_view.h"
#include "wire/comment_view.h"

namespace bm::app::commands {
namespace {

namespace fs = std::filesystem;
using shell::CommandResult;
using shell::optional_arg;
using shell::required_arg;

// Seconds since 2001 for the bot watch; a clock before 1970 counts as the epoch.
double activity_now() { return std::max(bot::watch_now(), -bot::MIND_EPOCH_OFFSET); }

// Lengths are compared first because lowering ASCII letters never changes a string's size, so
// unequal lengths can be turned away without building two copies. Letters outside ASCII must match
// exactly.
bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && system::to_lower_ascii(a) == system::to_lower_ascii(b);
}

// A project whose location cannot be resolved comes back as an error, which lets the window tell
// it from a project that has an empty list of bots.
CommandResult bots(const Json& args) {
  auto project = required_arg<std::string>(args, "project", "bots");
  if (!project) return std::unexpected(project.error());
  auto location = bot::project_bots_location(system::data_dir(), *project);
  if (!location) return std::unexpected(location.error());
  return wire::serialize_bot_list(bot::list_bots(*location));
}

// Reads the whole data folder, so there is no project to resolve and no error to pass on.
CommandResult all_bots(const Json&) { return wire::serialize_bot_list(bot::list_all_bots(system::data_dir())); }

// Hands the user's request to one bot as if made in #general, and answers with the line
// the bot posted there when it took the work on.
CommandResult ask_bot(const Json& args) {
  constexpr std::string_view kName = "ask_bot";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto name = required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto text = required_arg<std::string>(args, "text", kName);
  if (!text) return std::unexpected(text.error());
  // Optional arguments come back in two layers: the outer one fails when the value cannot be read,
  // the inner one is empty when none was given. That is why the error test uses reference and the
  // later ones *reference and **reference.
  auto reference = optional_arg<std::string>(args, "reference", kName);
  if (!reference) return std::unexpected(reference.error());
  auto worktree = optional_arg<std::string>(args, "worktree", kName);
  if (!worktree) return std::unexpected(worktree.error());

  const auto data = system::data_dir();
  auto location = bot::project_bots_location(data, *project);
  if (!location) return std::unexpected(location.error());
  // The bot is looked up before any mission is made, so an unknown name leaves nothing behind.
  // From here on found->name, the stored spelling, is used instead of what the window sent.
  auto found = bot::find_bot(*location, *name);
  if (!found)
    return std::unexpected(std::string(system::ui_is_korean() ? "그런 봇이 없습니다." : "There is no such bot."));
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());

  bot::DirectRequest request;
  request.bot = found->name;
  request.request = *text;
  request.asker = acting_user();
  request.channel = "general";
  // A reference of blanks counts as none: " 12 " goes on as "12", while "   " leaves request.ref
  // unset, which also decides whether the log line says "with a reference".
  if (*reference) {
    std::string trimmed(system::trim(**reference));
    if (!trimmed.empty()) request.ref = std::move(trimmed);
  }
  if (*worktree && !(*worktree)->empty()) request.worktree = **worktree;
  request.via = bot::ReachVia::app;
  // This makes the mission and has the bot post its line, so it must come before the channel is
  // read. A failure further down does not undo it.
  auto mission = bot::hand_request_to_bot(*hub, data, request);
  if (!mission) return std::unexpected(mission.error());
  system::log_line("bot", fmt::format("ask_bot: {} took mission {} in {}{}", found->name, mission->id,
                                      system::utf8_lossy(hub->filename().native()),
                                      request.ref ? " with a reference" : ""));

  // Looks through at most ten of the newest messages and walks the list from its back, so if the
  // bot wrote several of them the last one in the list is the answer. The match is by author, with
  // letter case ignored, and not by mission number.
  auto recent = hub::load_channel_messages(*hub, "general", hub::ChannelRead::newest, 0, 10);
  for (auto it = recent.rbegin(); it != recent.rend(); ++it)
    if (same_letters(it->author, found->name)) return wire::serialize_comment_view(*it);
  // The mission stands even though the call ends in an error. Its id is in the text so that the
  // caller can look for it and does not ask the bot a second time.
  return std::unexpected(fmt::format("mission {} was made but its line was not posted", mission->id));
}

// The switch on a bot's card: whether the bot acts on its own when its watch finds
// something, or only when named. A shared bot reaches many projects, so every project's
// watch looks again.
CommandResult set_bot_watching(const Json& args) {
  constexpr std::string_view kName = "set_bot_watching";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto name = required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto on = required_arg<bool>(args, "on", kName);
  if (!on) return std::unexpected(on.error());
  auto location = bot::project_bots_location(system::data_dir(), *project);
  if (!location) return std::unexpected(location.error());
  // The saved bot comes back from the store, and the answer is built from it rather than from the
  // arguments, so the card shows what was really written.
  auto saved = bot::set_bot_autonomous(*location, *name, *on);
  if (!saved) return std::unexpected(saved.error());
  // Dropped after the write: caches emptied before it could be filled again from the old
  // definition and keep the old switch.
  forget_bot_watch_caches();
  return wire::serialize_bot_view(*saved);
}

// The bot's remove button: its definition file goes (for every project when shared);
// missions, mind and events stay.
CommandResult remove_bot(const Json& args) {
  constexpr std::string_view kName = "remove_bot";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto name = required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto location = bot::project_bots_location(system::data_dir(), *project);
  if (!location) return std::unexpected(location.error());
  // A bot that was not there is answered with false and not with an error. The caches are left
  // alone in that case because nothing on disk has changed.
  const bool removed = bot::delete_bot(*location, *name);
  if (removed) forget_bot_watch_caches();
  return Json(removed);
}

// Reads the project's events, narrows them by topic and then cuts them to the limit. The order
// matters: with 50 events, 8 of them on the topic and a limit of 5, the answer is the last 5 of
// those 8, not whatever matches among the last 5 of all.
CommandResult bot_events(const Json& args) {
  constexpr std::string_view kName = "bot_events";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto topic = optional_arg<std::string>(args, "topic", kName);
  if (!topic) return std::unexpected(topic.error());
  auto limit = optional_arg<std::uint64_t>(args, "limit", kName);
  if (!limit) return std::unexpected(limit.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  std::vector<Json> events = bot::read_bot_events(*hub);
  // A missing or blank topic means no filter. Otherwise each event has to carry a text "topic",
  // since it is read here without a check.
  if (*topic && !system::trim(**topic).empty())
    std::erase_if(events, [&](const Json& e) { return !bot::topic_matches(**topic, e["topic"].get<std::string>()); });
  // Drops from the front, so the end of the list survives. The comparison keeps the subtraction
  // inside the vector: 12 events with limit 5 lose the first 7, limit 20 changes nothing, and
  // limit 0 leaves an empty list.
  if (*limit && **limit < events.size())
    events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(**limit));
  Json out = Json::array();
  for (auto& e : events) out.push_back(std::move(e));
  return out;
}

// Publishes an event from the window and wakes the project's watch to look at it.
CommandResult emit_bot_event(const Json& args) {
  constexpr std::string_view kName = "emit_bot_event";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto topic = required_arg<std::string>(args, "topic", kName);
  if (!topic) return std::unexpected(topic.error());
  auto message = required_arg<std::string>(args, "message", kName);
  if (!message) return std::unexpected(message.error());
  auto reference = optional_arg<std::string>(args, "reference", kName);
  if (!reference) return std::unexpected(reference.error());
  auto source = optional_arg<std::string>(args, "source", kName);
  if (!source) return std::unexpected(source.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  // The source is trimmed and a missing or blank one becomes "desktop", so a stored event carries
  // a non-empty origin.
  std::string from = *source ? std::string(system::trim(**source)) : std::string();
  if (from.empty()) from = "desktop";
  auto stored = bot::append_bot_event(*hub, *topic, *message,
                                      *reference ? std::optional<std::string_view>(**reference) : std::nullopt, from);
  if (!stored) return std::unexpected(stored.error());
  // The wake comes after the event is stored, because a pass that ran earlier would look and not
  // find it. A failed append returns above and wakes nothing.
  wake_bot_watch(*project, {"events"});
  return *stored;
}

// Guests are looked up by the project's own folder and not by its hub, so a project without a
// known folder ends in an error before any share is read.
CommandResult bot_guests(const Json& args) {
  constexpr std::string_view kName = "bot_guests";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto name = required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto folder = find_project_folder(*project);
  if (!folder) return std::unexpected(folder.error());
  return bot::bot_share_guests(system::data_dir(), *folder, *name);
}

CommandResult stop_bot_share(const Json& args) {
  constexpr std::string_view kName = "stop_bot_share";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto name = required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto guest = required_arg<std::string>(args, "guest", kName);
  if (!guest) return std::unexpected(guest.error());
  const auto data = system::data_dir();
  auto folder = find_project_folder(*project);
  if (!folder) return std::unexpected(folder.error());
  // Two kinds of "no" are kept apart here: a removal that failed is an error, while the plain true
  // or false is passed to the window as the answer.
  auto removed = bot::stop_bot_share_for_guest(data, *name, *folder, *guest);
  if (!removed) return std::unexpected(removed.error());
  return Json(*removed);
}

// The card's record of what each bot the project sees has been doing.
CommandResult bot_activity(const Json& args) {
  auto project = required_arg<std::string>(args, "project", "bot_activity");
  if (!project) return std::unexpected(project.error());
  const auto data = system::data_dir();
  auto location = bot::project_bots_location(data, *project);
  if (!location) return std::unexpected(location.error());
  // The list holds the bots this project sees, and all of them are looked at in this one hub. For
  // a bot used in several projects the record therefore covers its work here and not elsewhere.
  auto listed = bot::list_bots(*location);
  auto hub = hub::project_hub_dir(data, *project);
  if (!hub) return std::unexpected(hub.error());
  return bot::serialize_bot_activity(bot::bot_activity_in_hub(*hub, listed, activity_now()));
}

// Every bot of the data folder: shared bots looked at in one hub, each project's bots in
// their own, the latter keyed "<project>:<bot>".
CommandResult all_bot_activity(const Json& args) {
  // Builds one map in two rounds: shared bots first, under the plain keys the hub reading gives,
  // then the bots of each owner under prefixed keys. Where a hub cannot be found its bots are left
  // out and the rest is still answered.
  auto project = optional_arg<std::string>(args, "project", "all_bot_activity");
  if (!project) return std::unexpected(project.error());
  const auto data = system::data_dir();
  auto all = bot::list_all_bots(data);
  // Shared bots belong to no project, so a hub has to be picked for them: the named project's if
  // it resolves, otherwise the first hub in the list. With no hub at all they are missing from the
  // answer.
  std::optional<fs::path> shared_hub;
  if (*project && !(*project)->empty())
    if (auto hub = hub::project_hub_dir(data, **project)) shared_hub = *hub;
  if (!shared_hub)
    if (auto hubs = hub::list_project_hubs(data); !hubs.empty()) shared_hub = data / "hub" / hubs.front().folder;
  bot::ActivityMap out;
  if (shared_hub) {
    std::vector<bot::Bot> shared;
    // A bot without an owner is a shared one; the loop further down takes exactly the others, so
    // no bot is counted in both rounds.
    for (const auto& b : all)
      if (!b.owner) shared.push_back(b);
    for (auto& [key, entry] : bot::bot_activity_in_hub(*shared_hub, shared, activity_now())) out[key] = std::move(entry);
  }
  // Grouping by owner lets each project's hub be resolved and read once for all its bots instead
  // of once per bot.
  std::map<std::string, std::vector<bot::Bot>> groups;
  for (const auto& b : all)
    if (b.owner) groups[*b.owner].push_back(b);
  for (const auto& [owner, group] : groups) {
    auto hub = hub::project_hub_dir(data, owner);
    if (!hub) continue;
    // The prefix keeps equal names apart: a bot "scout" owned by "alpha" gets "alpha:scout",
    // "beta" gets "beta:scout", and a shared "scout" keeps its plain key.
    for (auto& [key, entry] : bot::bot_activity_in_hub(*hub, group, activity_now()))
      out.insert_or_assign(fmt::format("{}:{}", owner, key), std::move(entry));
  }
  return bot::serialize_bot_activity(out);
}

// "Check now": what the bot's watch would see if it looked now, without waking it.
CommandResult check_bot_watch(const Json& args) {
  constexpr std::string_view kName = "check_bot_watch";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto name = required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  // The project's folder comes from the record in its hub. If the record is missing or has no
  // path, folder stays empty and the check still goes ahead without it.
  std::optional<fs::path> folder;
  if (auto record = hub::read_folder_json(*hub); record && !record->path.empty()) folder = fs::path(record->path);
  auto reports = bot::bot_dry_run(system::data_dir(), *hub, folder, *name);
  if (!reports) return std::unexpected(reports.error());
  // The dry run was asked for one name, so an empty list means that no bot answered to it. This
  // test must stay ahead of front(), which is undefined on an empty vector.
  if (reports->empty())
    return std::unexpected(std::string(system::ui_is_korean() ? "그런 봇이 없습니다." : "There is no such bot."));
  const bot::DryRunReport& report = reports->front();
  system::log_line("bot", fmt::format("check of {} in {} from its card: {} lines, {} filtered", report.bot.name, *project,
                                      report.lines.size(), report.filtered));
  auto watch = bot::bot_watch_of(report.bot);
  // A bot without a watch is reported as "judge", so "action" always holds a word and "direct" is
  // true for "mission" alone.
  const std::string action = watch ? bot::step_kind(watch->action) : "judge";
  Json out = Json::object();
  out["lines"] = report.lines;
  out["filtered"] = report.filtered;
  // "probed" is present in every answer and null when the report has no value for it. The
  // workflow, saved_judgments and next_check keys further down work the other way: they are left
  // out when there is nothing to tell, as is a saved_judgments count of 0.
  out["probed"] = report.probed ? Json(*report.probed) : Json(nullptr);
  out["first"] = report.first;
  out["direct"] = action == "mission";
  out["action"] = action;
  if (action == "workflow" && watch && watch->workflow) out["workflow"] = *watch->workflow;
  if (report.saved_judgments && *report.saved_judgments > 0) out["saved_judgments"] = *report.saved_judgments;
  if (auto next = bot::watch_next_due(report.bot, report.timing)) out["next_check"] = *next;
  return out;
}

// A watch has no probe when it is absent, blank or the placeholder the watch reader writes.
std::optional<std::string> probe_of(const bot::BotWatch& watch) {
  // Absent, blank and placeholder probes all become nullopt, so save_bot can compare two watches
  // with a plain ==. A blank probe then equals a missing one, and " run x " equals "run x".
  if (!watch.probe) return std::nullopt;
  std::string probe(system::trim(*watch.probe));
  if (probe.empty() || probe == bot::WATCH_PROBE_PLACEHOLDER) return std::nullopt;
  return probe;
}

// Creates or changes a bot from the composer. A watch that runs a saved workflow becomes
// that workflow's trigger instead of being kept on a bot.
CommandResult save_bot(const Json& args) {
  // Takes one of two ways. A watch that runs a numbered workflow is stored on that workflow and
  // the function returns without writing a bot; in the other cases the definition is written
  // first, then its watch, then the workflow's own schedule is switched off if asked.
  constexpr std::string_view kName = "save_bot";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto name = required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto role = required_arg<std::string>(args, "role", kName);
  if (!role) return std::unexpected(role.error());
  auto engine = required_arg<std::string>(args, "engine", kName);
  if (!engine) return std::unexpected(engine.error());
  auto everywhere = required_arg<bool>(args, "everywhere", kName);
  if (!everywhere) return std::unexpected(everywhere.error());
  auto disable = optional_arg<bool>(args, "disableRoutine", kName);
  if (!disable) return std::unexpected(disable.error());
  const bool disable_routine = disable->value_or(false);
  const auto data = system::data_dir();

  // Absent or null: the bot keeps its watch. A value that watches nothing clears it.
  bool new_watch = false;
  // Together with new_watch this tells three cases apart: nothing sent (false, empty) keeps the
  // stored watch, a value that watches nothing (true, empty) clears it, and a real watch (true,
  // set) replaces it. Testing watch alone would mix up the first two.
  std::optional<bot::BotWatch> watch;
  if (auto given = args.find("watch"); given != args.end() && !given->is_null()) {
    auto parsed = bot::parse_bot_watch(*given);
    if (!parsed) return std::unexpected(parsed.error());
    new_watch = true;
    watch = *parsed;
  }
  auto location = bot::project_bots_location(data, *project);
  if (!location) return std::unexpected(location.error());
  // Read before anything is written, because both the old shared state and the old probe are
  // needed below and the write would replace them. No bot of that name is fine: it means a new one
  // is being made.
  auto existing = bot::find_bot(*location, *name);

  // The workflow's number is needed as well as the action. A workflow action without a number does
  // not enter this branch and is kept on the bot like other watches.
  if (watch && bot::step_kind(watch->action) == "workflow" && watch->workflow) {
    // A bot that is already shared stays so even when "everywhere" is false: the trigger gets
    // shared = false only if the bot was not asked for everywhere and is not shared now.
    const bool shared = *everywhere || (existing && existing->shared());
    auto updated = bot::save_watch_as_workflow_trigger(data, data / "hub" / *project, *name, *role, *watch,
                                                       bot::PausedSwitch::unchanged, disable_routine, shared);
    if (!updated) return std::unexpected(updated.error());
    forget_bot_watch_caches();
    system::log_line("bot", fmt::format("save_bot: {} in {} saved as the trigger of workflow {}, not as a bot",
                                        bot::workflow_watcher_name(*updated), *project, updated->id));
    // The window expects a bot in return, so one is made from the workflow's trigger. If the
    // updated workflow yields none, the caller gets an error instead of an empty card.
    auto shown = bot::workflow_watch_bot(*updated);
    if (!shown) return std::unexpected(fmt::format("Workflow {} kept no trigger.", updated->id));
    return wire::serialize_bot_view(*shown);
  }

  // The "probe_by" mark belongs to a certain probe text, so it is carried over from the stored
  // watch only while that text is unchanged. With a new probe it would speak for something it was
  // never set for. Two watches without a probe count as unchanged too.
  if (existing && watch)
    if (auto before = bot::bot_watch_of(*existing); before && probe_of(*before) == probe_of(*watch))
      if (const Json* by = before->extra.find("probe_by")) watch->extra.set("probe_by", *by);

  // The definition has to exist before set_bot_watch can find it, and the watch is then set under
  // saved->name, the name as stored, not the one that was sent.
  auto saved = bot::write_bot(*location, *name, *role, *engine, *everywhere);
  if (!saved) return std::unexpected(saved.error());
  // An empty stored value tells set_bot_watch to clear the watch. Afterwards saved is replaced by
  // the bot with its new watch, so the routine step and the answer below both see the final state.
  if (new_watch) {
    std::optional<Json> stored;
    if (watch) stored = bot::bot_watch_json(*watch);
    auto set = bot::set_bot_watch(*location, saved->name, stored);
    if (!set) return std::unexpected(set.error());
    saved = std::move(*set);
  }
  // A new watch with a workflow number has returned above, so this serves a bot whose stored watch
  // runs a workflow. Leaving that workflow's routine on would start it by the clock as well as by
  // the watch. A workflow that cannot be read, or whose routine kind is empty or "none", needs no
  // change and is passed over.
  if (disable_routine)
    if (auto kept = bot::bot_watch_of(*saved); kept && bot::step_kind(kept->action) == "workflow" && kept->workflow)
      if (auto folder = workflow::workflows_dir_in(data, *project))
        if (auto definition = workflow::read_workflow_file(*folder, static_cast<std::int64_t>(*kept->workflow));
            definition && definition->routine.kind != "none" && !definition->routine.kind.empty()) {
          // Described before the routine is reset, since both log lines below name the old
          // schedule and it cannot be recovered afterwards.
          const std::string described = workflow::describe_schedule(definition->routine);
          // Starting from a fresh Routine clears the remaining schedule fields too; changing the
          // kind alone would leave the old ones in the file.
          definition->routine = workflow::Routine{};
          definition->routine.kind = "none";
          if (auto written = workflow::write_workflow_file(*definition, workflow::workflow_file_path(*folder, definition->id));
              !written) {
            system::log_line("bot", fmt::format("save_bot: could not disable routine {} on workflow {} in {}: {}", described,
                                                definition->id, *project, written.error()));
            return std::unexpected(written.error());
          }
          system::log_line("bot", fmt::format("save_bot: disabled routine {} on workflow {} in {} for watcher @{}",
                                              described, definition->id, *project, saved->name));
        }
  forget_bot_watch_caches();
  return wire::serialize_bot_view(*saved);
}

// Stack size in bytes for the judgment thread: 256 * 1024 = 262,144.
constexpr std::size_t kJudgmentStack = 256 * 1024;

// A watcher by the name the window sent: blanks and "@" at either end dropped, letter
// case ignored, its former names counted too.
std::optional<bot::Watcher> watcher_named(std::vector<bot::Watcher> watchers, std::string_view sent) {
  // Blanks go first, then every "@" at the two ends, so " @@Scout@ " is looked up as "scout".
  std::string_view name = system::trim(sent);
  while (!name.empty() && name.front() == '@') name.remove_prefix(1);
  while (!name.empty() && name.back() == '@') name.remove_suffix(1);
  const std::string wanted = system::to_lower(name);
  // A name made of nothing but blanks and "@" ends here; otherwise it could match a watcher whose
  // name is empty.
  if (wanted.empty()) return std::nullopt;
  // Current names are tried on all watchers before any former name. If one bot is now called
  // "scout" and another used to be, the present holder wins whatever their order in the list. The
  // list is taken by value, so the match can be moved out of it.
  for (auto& w : watchers)
    if (system::to_lower(w.bot.name) == wanted) return std::move(w);
  for (auto& w : watchers) {
    // "formerly" is free-form data in the definition, so a missing key, a value that is no array
    // and entries that are no text are passed over instead of throwing.
    const Json* formerly = w.bot.extra.find("formerly");
    if (!formerly || !formerly->is_array()) continue;
    for (const auto& old : *formerly)
      if (old.is_string() && system::to_lower(old.get<std::string>()) == wanted) return std::move(w);
  }
  return std::nullopt;
}

// A judgment the pass decided on, on a thread of its own; a judgment of the bot that is
// still running keeps this one from starting.
void start_bot_judgment(const fs::path& data, const fs::path& hub, const std::optional<fs::path>& folder,
                        const bot::WakeJob& wake) {
  // The claim is taken before anything is built and then moved into the job, so it lives as long
  // as the job does, also when no thread can be started and the job is dropped.
  auto claim = bot::claim_judgment(hub, wake.bot.name);
  if (!claim) {
    system::log_line("bot", fmt::format("trigger_bot_watch: a judgment of {} in {} is still running", wake.bot.name,
                                        hub.filename().string()));
    return;
  }
  // Everything the judgment needs is copied into a job on the heap, because this function and its
  // arguments are gone while the thread still works. The lambda shares ownership of it.
  auto job = std::make_shared<bot::JudgmentJob>();
  job->bot = wake.bot;
  job->data_dir = data;
  job->hub_dir = hub;
  job->lines = wake.lines;
  job->channel = wake.channel;
  job->in_flight = std::move(*claim);
  job->project_dir = folder;
  job->now = bot::watch_now();
  job->summary = wake.summary;
  if (auto started = spawn_detached("bot-judgment", kJudgmentStack,
                                    [job] {
                                      // The model call is made from job->data_dir before the next
                                      // line moves the job away; the other order would read a
                                      // moved-from path.
                                      auto call = bot::engine_model_call(job->data_dir);
                                      (void)bot::run_judgment_job(std::move(*job), call);
                                    });
      !started) {
    system::log_line("app", fmt::format("no thread for bot-judgment: {}", started.error()));
    system::log_line("bot", "bot wake: a judgment could not get a thread; the bot looks again on its next wake");
  }
}

// The card's "Run now": one watch pass for this bot at once; what it decided runs on
// after the answer.
CommandResult trigger_bot_watch(const Json& args) {
  constexpr std::string_view kName = "trigger_bot_watch";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto name = required_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  const auto data = system::data_dir();
  // The folder is a help and not a condition: if the project has none that can be found, the pass
  // runs with an empty one, unlike bot_guests, which stops there.
  std::optional<fs::path> folder;
  if (auto found = find_project_folder(*project)) folder = *found;
  // Looks among the hub's watchers and not through find_bot, so a former name or a leading "@"
  // from the window still reaches the right one.
  auto watcher = watcher_named(bot::list_watchers(data, *hub), *name);
  if (!watcher) return std::unexpected(fmt::format("There is no bot {}.", *name));
  auto check = bot::check_watch_now(data, *hub, folder, watcher->bot, kName);
  // The pass only decides; the work starts here. A job with a workflow becomes a run of it, any
  // other a judgment. A judgment that cannot start is written to the log and does not change the
  // answer.
  for (const auto& job : check.jobs) {
    if (job.workflow)
      start_watched_workflow_run(*hub, job);
    else
      start_bot_judgment(data, *hub, folder, job);
  }
  return bot::watch_check_json(check);
}

// Workflows that poll every hour or more often, each with the trigger that would run it
// only on a change. Reads only.
CommandResult workflow_watch_hints(const Json& args) {
  auto project = required_arg<std::string>(args, "project", "workflow_watch_hints");
  if (!project) return std::unexpected(project.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  // The hub folder's own name is used from here on, because the project may have been sent under
  // another name and the workflows are looked up by folder.
  const std::string folder = system::utf8_lossy(hub->filename().native());
  auto workflows = workflow::workflows_dir_in(system::data_dir(), folder);
  if (!workflows) return std::unexpected(workflows.error());
  // Loaded once before the loop, since every workflow's hint is worked out against the same list
  // of bots.
  const auto bots = bot::list_bots(bot::hub_bots_location(*hub));
  Json out = Json::array();
  std::string listed;
  for (const auto& definition : workflow::list_workflows(*workflows)) {
    auto hint = bot::watch_hint_of_workflow(definition, bots);
    if (!hint) continue;
    Json row = Json::object();
    row["workflow"] = hint->workflow;
    row["source"] = hint->source;
    // Left out when empty, while the other four keys are present in every row.
    if (!hint->refs.empty()) row["refs"] = hint->refs;
    row["minutes"] = hint->minutes;
    row["watch"] = hint->watch;
    out.push_back(std::move(row));
    // Collects the log text beside the rows, with a comma before all but the first, as in "wf:3 ->
    // a, wf:7 -> b".
    listed += fmt::format("{}wf:{} -> {}", listed.empty() ? "" : ", ", hint->workflow, hint->source);
  }
  if (!out.empty())
    system::log_line("workflow", fmt::format("watch hints of {}: {} workflow(s) poll on the clock ({})", folder,
                                             out.size(), listed));
  return out;
}

// Hands a polling workflow to a trigger or to a new bot ("Move to a bot", "Switch to
// trigger" on the workflows page).
CommandResult workflow_to_bot(const Json& args) {
  // Accepts an optional watch from the window, completes it with what the command already knows
  // and leaves the conversion to convert_workflow_to_bot. Without a watch, an empty one is passed
  // on.
  constexpr std::string_view kName = "workflow_to_bot";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto id = required_arg<std::int64_t>(args, "workflowId", kName);
  if (!id) return std::unexpected(id.error());
  auto name = optional_arg<std::string>(args, "name", kName);
  if (!name) return std::unexpected(name.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  std::optional<bot::BotWatch> watch;
  if (auto given = args.find("watch"); given != args.end() && !given->is_null()) {
    // A copy, because args is const and the workflow number may have to be filled in before
    // parsing.
    Json value = *given;
    bool judge = false;
    if (value.is_object()) {
      auto action = value.find("action");
      std::string word = action != value.end() && action->is_string()
                             ? system::to_lower_ascii(system::trim(action->get<std::string>()))
                             : std::string();
      // Noted before parsing and put back on the parsed watch afterwards, so that an explicit
      // "judge" reaches the conversion as that very word, however the parser stores it.
      judge = word == "judge";
      // A workflow action that names no workflow means the one being converted: with workflowId
      // 12, {"action": "workflow"} is parsed as if it also held "workflow": 12. A number that was
      // sent is kept.
      if (word == "workflow" && (!value.contains("workflow") || value["workflow"].is_null())) value["workflow"] = *id;
    }
    auto parsed = bot::parse_bot_watch(value);
    if (!parsed) return std::unexpected(parsed.error());
    watch = *parsed;
    if (watch && judge) watch->action = "judge";
  }
  auto made = bot::convert_workflow_to_bot(*hub, system::data_dir(), *id, *name, watch);
  if (!made) return std::unexpected(made.error());
  forget_bot_watch_caches();
  return wire::serialize_bot_view(*made);
}

// Each row holds the command's name, the arguments its handler reads, optional ones included, and
// the handler. The argument names must agree with the strings used in the handler.
const shell::CommandRow kRows[] = {
    {"workflow_to_bot", "project,workflowId,name,watch", workflow_to_bot},
    {"workflow_watch_hints", "project", workflow_watch_hints},
    {"trigger_bot_watch", "project,name", trigger_bot_watch},
    {"remove_bot", "project,name", remove_bot},
    {"bot_events", "project,topic,limit", bot_events},
    {"emit_bot_event", "project,topic,message,reference,source", emit_bot_event},
    {"bot_guests", "project,name", bot_guests},
    {"stop_bot_share", "project,name,guest", stop_bot_share},
    {"ask_bot", "project,name,text,reference,worktree", ask_bot},
    {"bots", "project", bots},
    {"all_bots", "", all_bots},
    {"set_bot_watching", "project,name,on", set_bot_watching},
    {"bot_activity", "project", bot_activity},
    {"all_bot_activity", "project", all_bot_activity},
    {"check_bot_watch", "project,name", check_bot_watch},
    {"save_bot", "project,name,role,engine,everywhere,watch,disableRoutine", save_bot},
};

}  // namespace

// The span points into a table with static storage, so callers may keep it for as long as the
// program runs.
std::span<const shell::CommandRow> bots_commands() { return kRows; }

}  // namespace bm::app::commands
