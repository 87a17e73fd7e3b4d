/*
 * Writes the parts of a template into one project, section by section, and gathers a summary of
 * what was added, skipped or renamed. The sections share one state object: bots run first and
 * record the names they ended up with, workflows then use those names and record their ids, and
 * watches and sidebar rows that refer to a workflow by name are resolved from those ids. Texts
 * written later have their bot mentions rewritten to the final names, so the order of the sections
 * matters. An error stops the run and is returned as text; sections already written are not rolled
 * back. The two JSON functions turn a request into options and the summary into a reply.
 */
#include "template/template_apply.h"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "agent/engine_defaults.h"
#include "bot/bot_folders.h"
#include "bot/hq/hq_change.h"
#include "bot/hq/hq_memory.h"
#include "bot/hq/hq_records.h"
#include "bot/watch_record.h"
#include "bot/workflow_trigger.h"
#include "calendar/record_id.h"
#include "crm/crm_file.h"
#include "crm/crm_records.h"
#include "crm/crm_update.h"
#include "git/protected_checkouts.h"
#include "hub/channel_post.h"
#include "hub/doc_outline.h"
#include "hub/doc_store.h"
#include "hub/docs_folder.h"
#include "hub/hub_folders.h"
#include "hub/issue_store.h"
#include "mission/setup/add_project.h"
#include "project/channel_rows.h"
#include "project/project_boost.h"
#include "project/project_tuning.h"
#include "project/sidebar_folders.h"
#include "project/sidebar_layout.h"
#include "system/atomic_file.h"
#include "system/log.h"
#include "system/text.h"
#include "template/template_text.h"
#include "workflow/workflow_store.h"

namespace bm::templates {
namespace fs = std::filesystem;
using mission::pick_text;

namespace {

// Signs the channel messages, docs, issues and deals that the apply creates.
constexpr std::string_view kAuthor = "Brindlemor";

// Keys a template's bot or workflow extras never carry over: they steer commanders,
// scopes, schedules and triggers, which the apply sets itself.
constexpr std::array<std::string_view, 14> kReservedExtraKeys = {
    "king",    "hq",      "projects", "except",        "workflow",       "probeBy", "probe_by",
    "watcher", "routine", "trigger",  "triggerPaused", "trigger_paused", "notify",  "onFail"};

// Both sides are lowered before comparing, so "TRIGGERPAUSED" is caught by "triggerPaused".
// Spellings with an underscore need their own entry in the list, because lowering does not remove
// it.
bool is_reserved_key(std::string_view key) {
  std::string lowered = system::to_lower_ascii(key);
  for (auto reserved : kReservedExtraKeys)
    if (lowered == system::to_lower_ascii(reserved)) return true;
  return false;
}

// A bot's watch that names its workflow instead of giving an id. Bots are written before
// workflows, so the id may not exist yet; the watch waits here until store_deferred_watches can
// look the name up.
struct DeferredWatch {
  bot::BotWatch watch;
  std::string bot;
  std::string workflow_name;
};

// What the steps of one apply hand to each other. It holds the options by reference, so they must
// outlive it. A bot name is looked up by its lowered template spelling, while a workflow name is
// matched exactly.
struct ApplyState {
  fs::path data;
  std::string key;
  fs::path hub;
  // Set when the hub's folder record has a non-empty path. Without it the placeholder helpers
  // receive an empty optional and apply_instructions writes nothing.
  std::optional<fs::path> project;
  const ApplyOptions& options;
  MentionMap renamed;                            // lower-case template name -> final name, renamed only
  std::map<std::string, std::string> bot_names;  // lower-case template name -> final name
  // Starts with the workflows already in the project and is then extended under the template's
  // trimmed names. A template workflow "Build" saved as "Build 2" is therefore found under
  // "Build", which is how the template's watches and folder entries refer to it.
  std::map<std::string, std::int64_t> workflow_ids;
  std::vector<DeferredWatch> deferred;
  ApplySummary report;
};

using Step = std::expected<void, std::string>;

// For prose such as prompts, docs and issues: placeholders are filled in first, then mentions of
// renamed bots are replaced. It depends on the rename map, so it gives final names only once
// apply_bots has finished.
std::string free_text(const ApplyState& s, std::string_view text) {
  return rewrite_mentions(expand_path_placeholders(text, s.project), s.renamed);
}

std::string lower(std::string_view text) { return system::to_lower(text); }

// A bot counts as a commander when "king" is the boolean true or "hq" holds a string. Another type
// under either key does not count.
bool bot_is_commander(const bot::Bot& found) {
  const Json* king = found.extra.find("king");
  const Json* hq = found.extra.find("hq");
  return (king && king->is_boolean() && king->get<bool>()) || (hq && hq->is_string());
}

// A watch written out and read back the way a template bot's watch is read.
std::expected<std::optional<bot::BotWatch>, std::string> reread_bot_watch(const bot::BotWatch& watch,
                                                                          const std::optional<std::string>& by_name) {
  // The watch goes through text and JSON so that it passes the same parser as a watch read from a
  // template, with the workflow name given beside it. An error in any of the three stages is
  // returned, and an empty optional means the parser found no watch to keep.
  auto text = bot::serialize_bot_watch(watch);
  if (!text) return std::unexpected(text.error());
  auto json = parse_json(*text);
  if (!json) return std::unexpected(json.error());
  return parse_template_bot_watch(*json, by_name);
}

// Records where a probe came from. Being paused or off wins over being applied by an agent, so an
// agent's apply with triggers disabled gives "template", not "agent". A watch without a probe is
// left untouched.
void mark_probe(bot::BotWatch& watch, bool paused_or_off, bool by_agent) {
  if (!watch.probe) return;
  if (paused_or_off)
    watch.extra.set("probe_by", "template");
  else if (by_agent)
    watch.extra.set("probe_by", "agent");
}

// What is needed to write a bot a second time. Roles are first saved before the full set of
// renames is known, so they are kept here for the mention pass at the end of apply_bots.
struct Remembered {
  std::string name;
  std::string role;
  std::string engine;
  bool everywhere;
};

// Handles one template bot at a time: check the name and rights, skip it if an equal bot exists,
// otherwise write it under its own or a numbered name and then add its settings and watch. A
// refusal partway returns an error and leaves the bots before it in place.
Step apply_bots(ApplyState& s, const SystemTemplate& t) {
  if (t.bots.empty()) return {};
  auto location = bot::project_bots_location(s.data, s.key);
  if (!location) return std::unexpected(location.error());
  // A snapshot taken before the first write, so bots added by this run are not mistaken for ones
  // the project already had.
  const std::vector<bot::Bot> existing = bot::list_bots(*location);
  std::vector<Remembered> remembered;
  for (const auto& tb : t.bots) {
    std::string name(system::trim(tb.name));
    while (name.starts_with('@')) name.erase(0, 1);
    // A name that is not valid after trimming and dropping leading @ signs is passed over without
    // an error or a report entry.
    if (!bot::is_valid_bot_name(name)) continue;
    if (system::to_lower_ascii(name) == "king")
      return std::unexpected("Templates cannot overwrite or create the @king commander bot.");
    if (auto found = bot::find_bot(*location, name); found && bot_is_commander(*found))
      return std::unexpected(fmt::format("Templates cannot overwrite protected commander bot @{}.", name));
    if (s.options.by_agent && tb.everywhere)
      return std::unexpected(
          fmt::format("Agent template_apply cannot create or modify shared (everywhere) bot @{}.", name));
    // The watch is read before the bot is written, so a watch that cannot be parsed stops the
    // apply without leaving this bot behind half set up.
    std::optional<bot::BotWatch> watch;
    if (tb.watch) {
      auto read = reread_bot_watch(*tb.watch, tb.watch_workflow_name);
      if (!read) return std::unexpected(read.error());
      watch = std::move(*read);
    }
    const bool watching = watch.has_value();
    const std::string engine = normalize_engine(tb.engine);
    const std::string role = expand_path_placeholders(tb.role, s.project);
    const std::string key = lower(name);

    const bot::Bot* same = nullptr;
    for (const auto& bot : existing)
      if (system::to_lower_ascii(bot.name) == system::to_lower_ascii(name)) same = &bot;
    // Equal means the same name ignoring case, the same engine, and the same role once outer
    // blanks are trimmed and placeholders are filled in. The watch and other settings are not
    // compared, so a bot differing only in those is skipped and keeps what it has.
    if (same && !s.options.overwrite_existing && system::trim(same->role) == system::trim(role) &&
        same->engine == engine) {
      // A skipped bot is still entered, so workflow steps that use the template's spelling resolve
      // to the spelling the project already has.
      s.bot_names[key] = same->name;
      s.report.bots_skipped.push_back(same->name);
      continue;
    }
    std::optional<std::string> saved;
    // Overwriting writes to the name of the bot that was found, which keeps its existing spelling.
    // When none is found, saved stays empty and the naming loop below creates the bot.
    if (s.options.overwrite_existing) {
      if (auto found = bot::find_bot(*location, name)) {
        auto written = bot::write_bot(*location, found->name, role, engine, tb.everywhere);
        if (!written) return std::unexpected(written.error());
        saved = found->name;
      }
    }
    if (!saved) {
      // The first try uses the whole name; later ones add a number to its first 28 characters.
      // With "helper" taken, the tries are "helper", "helper-2", "helper-3" and so on up to
      // "helper-50". A candidate whose write fails is passed over just like a taken one.
      std::string base(system::utf8_first_chars(name, 28));
      for (int n = 1; n <= 50 && !saved; ++n) {
        std::string candidate = n == 1 ? name : fmt::format("{}-{}", base, n);
        if (bot::find_bot(*location, candidate)) continue;
        if (bot::write_bot(*location, candidate, role, engine, tb.everywhere)) saved = candidate;
      }
      if (!saved)
        return std::unexpected(
            pick_text("봇 이름을 배정하지 못했습니다.", "Could not assign a unique name for the bot."));
    }
    const std::string& final_name = *saved;

    // The template's own autonomous setting is used when autonomy is not disabled and the bot
    // either has no watch or triggers are enabled. In the other cases it is written as false, so a
    // watching bot does not start working by itself from an import that left triggers off.
    if (!s.options.disable_bot_autonomous && (!watching || s.options.enable_triggers)) {
      if (tb.autonomous) (void)bot::set_bot_autonomous(*location, final_name, *tb.autonomous);
    } else {
      (void)bot::set_bot_autonomous(*location, final_name, false);
    }
    // The settings from here on do not stop the apply: their results are dropped, and the bot is
    // still reported as added once its main write succeeded.
    if (tb.idle) (void)bot::set_bot_extra(*location, final_name, "idle", Json(*tb.idle));
    if (tb.muted) (void)bot::set_bot_extra(*location, final_name, "muted", Json(*tb.muted));
    if (tb.extra.is_object()) {
      for (const auto& [extra_key, value] : tb.extra.items()) {
        if (is_reserved_key(extra_key)) continue;
        Json copy = value;
        expand_json_placeholders(copy, s.project);
        (void)bot::set_bot_extra(*location, final_name, extra_key, std::move(copy));
      }
    }
    if (watch) {
      expand_watch_placeholders(*watch, s.project);
      mark_probe(*watch, !s.options.enable_triggers, s.options.by_agent);
      // A blank workflow name counts as none, and the watch is stored at once. A real name puts
      // the watch on the deferred list under the bot's final name, not the template's.
      std::string by_name = tb.watch_workflow_name ? std::string(system::trim(*tb.watch_workflow_name)) : "";
      if (!by_name.empty())
        s.deferred.push_back({*watch, final_name, by_name});
      else
        (void)bot::set_bot_watch(*location, final_name, bot::bot_watch_json(*watch));
    }
    s.bot_names[key] = final_name;
    // Case is ignored, so "Helper" saved as "helper" is no rename. "helper" saved as "helper-2"
    // is, and goes into the map that rewrite_mentions uses for the texts that follow.
    if (system::to_lower_ascii(final_name) != system::to_lower_ascii(name)) {
      s.renamed[key] = final_name;
      s.report.bots_renamed.push_back({name, final_name});
      system::log_line("template", fmt::format("bot @{} imported as @{} into {}: the name is taken on this machine; "
                                               "template mentions follow",
                                               name, final_name, s.key));
    }
    remembered.push_back({final_name, role, engine, tb.everywhere});
    s.report.bots_added.push_back(final_name);
  }
  // Needs its own pass after the loop: the first bot's role may mention the third bot, whose new
  // name was not known when the first was written. Roles that come out unchanged are not written
  // again, and a failed rewrite is logged without ending the apply.
  if (!s.renamed.empty()) {
    for (const auto& bot : remembered) {
      std::string role = rewrite_mentions(bot.role, s.renamed);
      if (role == bot.role) continue;
      if (auto written = bot::write_bot(*location, bot.name, role, bot.engine, bot.everywhere); !written)
        system::log_line("template", fmt::format("could not rewrite mentions in the role of @{} in {}: {}", bot.name,
                                                 s.key, written.error()));
    }
  }
  return {};
}

// Maps the names of the workflows on disk to their ids. If two share a name, the later one in the
// listing wins. When the folder cannot be resolved, the map stays empty and lookups by name find
// nothing.
void fill_workflow_ids(ApplyState& s) {
  auto dir = workflow::workflows_dir_in(s.data, s.key);
  if (!dir) return;
  for (const auto& wf : workflow::list_workflows(*dir)) s.workflow_ids[wf.name] = wf.id;
}

// Gives the final name of a template bot, or the name as given when the template run did not
// handle such a bot, so a reference to a bot that already lives in the project still works.
std::string bot_name_here(const ApplyState& s, std::string_view name) {
  auto found = s.bot_names.find(lower(name));
  return found != s.bot_names.end() ? found->second : std::string(name);
}

// Prepares the steps first, then looks for an equal workflow, and otherwise creates a new one,
// fills in its remaining fields and saves it. It must run after apply_bots, since steps, prompts
// and the notify and on-fail targets use the final bot names.
Step apply_workflows(ApplyState& s, const SystemTemplate& t) {
  if (t.workflows.empty()) return {};
  auto dir = workflow::workflows_dir_in(s.data, s.key);
  if (!dir) return std::unexpected(dir.error());
  const std::vector<workflow::Workflow> listing = workflow::list_workflows(*dir);
  // Unlike the listing, this set grows during the loop, so two template workflows with the same
  // name get different names: "Build" and then "Build 2".
  std::set<std::string> taken;
  for (const auto& wf : listing) taken.insert(wf.name);
  for (const auto& tw : t.workflows) {
    std::vector<workflow::Step> steps;
    // Each step is taken by value because the template is const and the texts are changed in
    // place.
    for (workflow::Step step : tw.steps) {
      // Commands get placeholders filled in but no mention rewriting, so an @ in a shell command
      // stays as it was written. Prompts are prose and get both.
      if (step.command) step.command = expand_path_placeholders(*step.command, s.project);
      if (step.prompt) step.prompt = free_text(s, *step.prompt);
      if (step.unless) step.unless = expand_path_placeholders(*step.unless, s.project);
      system::ExtraKeys extra;
      for (const auto& [extra_key, value] : step.extra) {
        Json copy = value;
        expand_json_placeholders(copy, s.project);
        extra.set(extra_key, std::move(copy));
      }
      step.extra = std::move(extra);
      // Only steps of kind "bot" have their bot name mapped; on a step of another kind the field
      // is copied as it stands.
      if (step.kind == "bot" && step.bot) step.bot = bot_name_here(s, *step.bot);
      steps.push_back(std::move(step));
    }
    const std::string trimmed(system::trim(tw.name));
    if (!s.options.overwrite_existing) {
      const workflow::Workflow* match = nullptr;
      // The steps are compared after placeholders and bot names have been filled in, which is the
      // form a previous apply stored. Applying the same template twice therefore finds the first
      // copy. Name and steps decide; a different schedule or trigger does not prevent the match.
      for (const auto& wf : listing)
        if (!match && wf.name == trimmed && wf.steps == steps) match = &wf;
      if (match) {
        // The skipped workflow still supplies its id, so watches, folder entries and the summary's
        // first workflow can point at the copy that was already there.
        s.workflow_ids[trimmed] = match->id;
        if (!s.report.first_workflow_id) s.report.first_workflow_id = match->id;
        s.report.workflows_skipped.push_back(match->name);
        continue;
      }
    }
    // A free name is found by counting from 2: with "Build" and "Build 2" taken, the result is
    // "Build 3". A blank template name starts from "Imported workflow".
    const std::string wanted = trimmed.empty() ? std::string("Imported workflow") : trimmed;
    std::string name = wanted;
    for (int n = 2; taken.contains(name); ++n) name = fmt::format("{} {}", wanted, n);
    // A template's schedule takes effect only when the caller enabled schedules; otherwise the
    // workflow is created with the empty routine.
    workflow::Routine routine = s.options.enable_schedules ? tw.routine : no_routine();
    auto created = workflow::write_new_workflow(*dir, name, steps, routine, tw.folder);
    if (!created) return std::unexpected(created.error());
    // The created record already carries its id. The fields below are set on this copy in memory
    // and reach the disk with save_workflow_file, so anything added to the record has to come
    // before that call.
    workflow::Workflow wf = std::move(*created);
    wf.pin_time = tw.pin_time;
    if (tw.suggests) wf.suggests = tw.suggests;
    if (tw.retries) wf.retries = tw.retries;
    bool paused_by_default = false;
    if (tw.trigger) {
      // The trigger is written out and parsed again, like a bot's watch, so it meets the same
      // parser as a stored one. An empty result is not an error: the workflow is then saved
      // without a trigger.
      auto text = bot::serialize_bot_watch(*tw.trigger);
      if (!text) return std::unexpected(text.error());
      auto json = parse_json(*text);
      if (!json) return std::unexpected(json.error());
      auto read = bot::parse_bot_watch(*json);
      if (!read) return std::unexpected(read.error());
      if (*read) {
        bot::BotWatch trigger = std::move(**read);
        expand_watch_placeholders(trigger, s.project);
        // Paused if the template says so or if the caller did not enable triggers. The trigger is
        // stored either way, so it can be switched on later without applying the template again.
        const bool paused = tw.trigger_paused || !s.options.enable_triggers;
        mark_probe(trigger, paused, s.options.by_agent);
        Json stored = bot::bot_watch_json(trigger);
        if (auto set = bot::set_workflow_trigger(wf, stored); !set) return std::unexpected(set.error());
        // The trigger setter keeps only the keys it checks; the probe's origin mark stays.
        wf.extra.set("trigger", std::move(stored));
        if (paused) wf.extra.set("triggerPaused", true);
        // True only when the missing option caused the pause. A trigger that the template itself
        // paused is left out of the "paused by default" list.
        paused_by_default = paused && !tw.trigger_paused;
      }
    }
    if (tw.notify) wf.extra.set("notify", bot_name_here(s, *tw.notify));
    if (tw.on_fail) wf.extra.set("onFail", bot_name_here(s, *tw.on_fail));
    if (tw.extra.is_object()) {
      for (const auto& [extra_key, value] : tw.extra.items()) {
        // Skipping the reserved keys here keeps the template's extras from replacing the trigger,
        // pause, notify and on-fail values set just above.
        if (is_reserved_key(extra_key)) continue;
        Json copy = value;
        expand_json_placeholders(copy, s.project);
        wf.extra.set(extra_key, std::move(copy));
      }
    }
    auto saved = workflow::save_workflow_file(*dir, wf);
    if (!saved) return std::unexpected(saved.error());
    taken.insert(name);
    // Stored under the template's name, not the numbered one, because the rest of the template
    // knows the workflow by that name. This also replaces the id of an older workflow with the
    // same name that fill_workflow_ids had entered.
    s.workflow_ids[trimmed] = saved->id;
    if (!s.report.first_workflow_id) s.report.first_workflow_id = saved->id;
    if (paused_by_default) s.report.triggers_paused.push_back(name);
    s.report.workflows_added.push_back(name);
  }
  return {};
}

// Tells whether a watch still holds anything once its workflow has been taken out. One set field
// or one source is enough.
bool worth_storing(const bot::BotWatch& w) {
  return !w.sources.empty() || w.action || w.probe || w.every || w.debounce || w.match_all || w.regex || w.urls ||
         w.refs;
}

// Gives the waiting watches their workflow ids, so it has to run after apply_workflows. With the
// workflows section off, it can still match workflows the project already had, through the ids
// fill_workflow_ids loaded.
void store_deferred_watches(ApplyState& s) {
  if (s.deferred.empty()) return;
  auto location = bot::project_bots_location(s.data, s.key);
  if (!location) return;
  for (auto& deferred : s.deferred) {
    auto found = s.workflow_ids.find(deferred.workflow_name);
    if (found != s.workflow_ids.end()) {
      deferred.watch.workflow = static_cast<std::uint64_t>(found->second);
      (void)bot::set_bot_watch(*location, deferred.bot, bot::bot_watch_json(deferred.watch));
      continue;
    }
    // The named workflow does not exist, so an action that would start it is removed together with
    // any id. What remains, for example the watch's sources, is kept if worth_storing finds
    // something in it; otherwise nothing is saved and the log says so.
    if (deferred.watch.action == "workflow") deferred.watch.action.reset();
    deferred.watch.workflow.reset();
    if (!worth_storing(deferred.watch)) {
      system::log_line("template", fmt::format("bot @{} referenced missing workflow '{}' during template apply for {}; "
                                               "skipped saving empty watch",
                                               deferred.bot, deferred.workflow_name, s.key));
      continue;
    }
    system::log_line("template", fmt::format("bot @{} referenced missing workflow '{}' during template apply for {}; "
                                             "cleared workflow action while keeping remaining watch configuration",
                                             deferred.bot, deferred.workflow_name, s.key));
    (void)bot::set_bot_watch(*location, deferred.bot, bot::bot_watch_json(deferred.watch));
  }
}

// Creates channels the project lacks and posts their starter messages. Names are compared without
// case, and a channel that was already there gets no starter message, so applying again does not
// repeat it.
void apply_channels(ApplyState& s, const SystemTemplate& t) {
  std::set<std::string> existing;
  for (const auto& name : project::list_channels(s.hub)) existing.insert(lower(name));
  for (const auto& tc : t.channels) {
    std::string name(system::trim(tc.name));
    while (name.starts_with('#')) name.erase(0, 1);
    // Leading # signs have been dropped by now. A name with nothing left, or one that starts with
    // @, is not treated as a channel.
    if (name.empty() || name.starts_with('@')) continue;
    if (existing.contains(lower(name))) continue;
    auto file = hub::channel_file(s.hub, name);
    if (!file) continue;
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    // The file is created empty, and only if it is absent, so existing messages are not replaced.
    if (!fs::exists(*file, ec)) {
      system::AtomicWrite how;
      how.mode = 0644;
      how.private_folder = false;
      (void)system::create_file_atomic(*file, "", how);
    }
    // The trimmed copy only decides whether there is anything to post. The message itself is sent
    // with its original spacing, after its mentions are rewritten.
    std::string starter = tc.starter_message ? std::string(system::trim(*tc.starter_message)) : "";
    if (!starter.empty())
      (void)hub::post_channel_message(s.hub, name, kAuthor, rewrite_mentions(*tc.starter_message, s.renamed));
    s.report.channels_added.push_back(name);
  }
}

// Milliseconds since the Unix epoch from the wall clock, used as the current time when a doc is
// pinned.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Works in two passes: first the texts, then parents and pins. A doc may name a parent that comes
// later in the template, so moving it during the first pass could look for a parent that is not
// written yet.
Step apply_docs(ApplyState& s, const SystemTemplate& t) {
  std::set<std::string> existing;
  for (const auto& doc : hub::read_docs_folder(s.hub)) existing.insert(doc.name);
  std::vector<const TemplateDoc*> written;
  std::vector<std::string> written_names;
  for (const auto& td : t.docs) {
    std::string name(system::trim(td.name));
    // "Architecture map" is left out by exact name, even when overwriting, and without a report
    // entry.
    if (name.empty() || name == "Architecture map") continue;
    if (existing.contains(name) && !s.options.overwrite_existing) {
      s.report.docs_skipped.push_back(name);
      continue;
    }
    if (auto saved = hub::write_doc(s.hub, name, free_text(s, td.content), kAuthor); !saved)
      return std::unexpected(saved.error());
    s.report.docs_added.push_back(name);
    written.push_back(&td);
    written_names.push_back(name);
  }
  // The two lists run in step: the same index gives the template's doc and the trimmed name it was
  // saved under. Docs that were skipped are in neither, so an existing doc keeps its place and its
  // pin state.
  for (std::size_t i = 0; i < written.size(); ++i) {
    std::string parent = written[i]->parent ? std::string(system::trim(*written[i]->parent)) : "";
    if (!parent.empty()) (void)hub::move_doc(s.hub, written_names[i], parent);
    if (written[i]->pinned) (void)hub::set_doc_expiry(s.hub, written_names[i], true, now_ms());
  }
  return {};
}

// Writes a file inside the user's checkout in one atomic step, with mode 0644, and turns the error
// into text for the caller.
Step write_project_file(const fs::path& target, std::string_view text) {
  system::AtomicWrite how;
  how.mode = 0644;
  how.private_folder = false;
  if (auto written = system::write_file_atomic(target, text, how); !written)
    return std::unexpected(written.error().text());
  return {};
}

// Writes the instruction files at the project root and then the documents under docs/prd. It does
// nothing, and reports no error, when the template has no instructions or the project folder is
// unset or not a directory.
Step apply_instructions(ApplyState& s, const SystemTemplate& t) {
  std::error_code ec;
  if (!t.instructions || !s.project || !fs::is_directory(*s.project, ec)) return {};
  const fs::path& project = *s.project;
  const std::pair<const char*, const std::optional<std::string>*> files[] = {{"CLAUDE.md", &t.instructions->claude_md},
                                                                             {"AGENTS.md", &t.instructions->agents_md},
                                                                             {"MEMORY.md", &t.instructions->memory_md}};
  for (const auto& [file, text] : files) {
    if (!*text) continue;
    fs::path target = project / file;
    // The path is checked before the file is looked at or written, and a failed check ends the
    // whole apply instead of skipping one file.
    if (auto checked = check_project_path(project, target, false); !checked) return checked;
    // symlink_status looks at the link itself. A link whose target is missing therefore counts as
    // an existing file and is kept, where a plain exists would follow it and report nothing there.
    if (fs::exists(fs::symlink_status(target, ec)) && !s.options.overwrite_existing) {
      s.report.instructions_skipped.push_back(file);
      continue;
    }
    if (auto written = write_project_file(target, free_text(s, **text)); !written) return written;
    s.report.instructions_written.push_back(file);
  }
  if (t.instructions->prds.empty()) return {};
  fs::path folder = project / "docs" / "prd";
  // The folder is checked before it is created, since creating directories would already change
  // the project.
  if (auto checked = check_project_path(project, folder, false); !checked) return checked;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  for (const auto& prd : t.instructions->prds) {
    // The file name comes from the cleaned slug, and the same slug goes into the report, so the
    // report matches what is on disk.
    std::string slug = template_slug(prd.slug);
    fs::path target = folder / (slug + ".md");
    if (auto checked = check_project_path(project, target, false); !checked) return checked;
    if (fs::exists(fs::symlink_status(target, ec)) && !s.options.overwrite_existing) {
      s.report.instructions_skipped.push_back(fmt::format("docs/prd/{}.md", slug));
      continue;
    }
    if (auto written = write_project_file(target, free_text(s, prd.content)); !written) return written;
    s.report.prds_written.push_back(slug);
  }
  return {};
}

// Creates issues whose title is not already open. Finished ones do not count, so an issue that was
// done can be created again by a later apply.
Step apply_issues(ApplyState& s, const SystemTemplate& t) {
  std::set<std::string> open;
  for (const auto& issue : hub::read_issue_records(s.hub))
    if (issue.status != "done") open.insert(lower(system::trim(issue.title)));
  for (const auto& ti : t.issues) {
    // Titles are compared after placeholders and mentions are filled in, because that is the form
    // in which an earlier apply stored them.
    std::string title(system::trim(free_text(s, ti.title)));
    if (title.empty() || open.contains(lower(title))) continue;
    auto created = hub::create_issue(s.hub, title, free_text(s, ti.body), kAuthor);
    if (!created) return std::unexpected(created.error());
    bool changed = false;
    // Of the template's statuses only "waiting" is carried over; with another value the issue
    // keeps the status create_issue gave it. The second write below happens only if the status or
    // the labels were changed.
    if (ti.status == "waiting") {
      created->status = "waiting";
      changed = true;
    }
    if (!ti.labels.empty()) {
      created->labels = ti.labels;
      changed = true;
    }
    if (changed) (void)hub::write_issue(s.hub, *created);
    s.report.issues_added.push_back(title);
  }
  return {};
}

// When overwriting, the template's defaults replace the stored ones as a whole. Otherwise they are
// merged and only gaps are filled. If the project has an entry for engine A and the template
// brings a different A and a new B, then B is added, A stays, and the summary shows both settings
// applied and "agentDefaults" skipped.
void apply_agent_defaults(ApplyState& s, const agent::ProjectAgentDefaults& given) {
  if (s.options.overwrite_existing) {
    if (agent::save_agent_defaults(s.hub, given)) s.report.settings_applied = true;
    return;
  }
  agent::ProjectAgentDefaults merged = agent::read_agent_defaults(s.hub);
  bool changed = false;
  bool conflict = false;
  if (given.agent) {
    if (!merged.agent) {
      merged.agent = given.agent;
      changed = true;
    } else if (*merged.agent != *given.agent) {
      conflict = true;
    }
  }
  for (const auto& [engine, entry] : given.agents) {
    auto held = merged.agents.find(engine);
    if (held == merged.agents.end()) {
      merged.agents[engine] = entry;
      changed = true;
    } else if (!(held->second == entry)) {
      conflict = true;
    }
  }
  if (changed && agent::save_agent_defaults(s.hub, merged)) s.report.settings_applied = true;
  if (conflict) s.report.settings_skipped.push_back("agentDefaults");
}

template <typename Read, typename Write, typename Value>
void apply_one_setting(ApplyState& s, std::string_view file, std::string_view report_name, const Value& value,
                       Read&& read, Write&& write) {
  std::error_code ec;
  // The presence of the setting's file means the project has made a choice, even if that choice
  // equals the default. It is then kept, and reported as skipped only when its value differs from
  // the template's.
  if (!s.options.overwrite_existing && fs::exists(s.hub / file, ec)) {
    if (!(read(s.hub) == value)) s.report.settings_skipped.push_back(std::string(report_name));
    return;
  }
  if (write(s.hub, value)) s.report.settings_applied = true;
}

// Applies the project settings whose values are on the lists below; other values are ignored
// without a report. These checks come first so that an unknown value neither reaches the write
// functions nor shows up as a skipped setting.
void apply_settings(ApplyState& s, const SystemTemplate& t) {
  if (!t.settings) return;
  const TemplateSettings& set = *t.settings;
  apply_agent_defaults(s, set.defaults);
  if (set.finish == "pr" || set.finish == "push" || set.finish == "merge")
    apply_one_setting(
        s, "finish", "finish", set.finish, project::read_finish_mode,
        [](const fs::path& hub, const std::string& v) { return project::write_finish_mode(hub, v).has_value(); });
  if (set.pass_wait == "5m" || set.pass_wait == "10m" || set.pass_wait == "30m" || set.pass_wait == "off")
    apply_one_setting(
        s, "pass-wait", "passWait", set.pass_wait, project::read_pass_wait,
        [](const fs::path& hub, const std::string& v) { return project::write_pass_wait(hub, v).has_value(); });
  if (set.stack_depth == 1 || set.stack_depth == 2 || set.stack_depth == 4 || set.stack_depth == 8)
    apply_one_setting(
        s, "stack-depth", "stackDepth", set.stack_depth,
        [](const fs::path& hub) { return static_cast<std::uint64_t>(project::read_stack_depth(hub)); },
        [](const fs::path& hub, std::uint64_t v) { return project::write_stack_depth(hub, v).has_value(); });
  // A target from 1 to 10 turns the boost on with that value. An existing boost file is kept
  // unless overwriting, without an entry in the skipped list.
  if (set.boost_target && *set.boost_target >= 1 && *set.boost_target <= 10) {
    std::error_code ec;
    if (s.options.overwrite_existing || !fs::exists(s.hub / "boost", ec)) {
      if (project::write_memory_boost(s.hub, true, *set.boost_target)) s.report.settings_applied = true;
    }
  }
  if (!s.report.settings_skipped.empty())
    system::log_line("template", fmt::format("preserved existing project settings for {}: {}", s.key,
                                             fmt::join(s.report.settings_skipped, ", ")));
}

// Creates the missing sidebar folders first and then moves rows into them, since a row needs its
// folder to exist. Rows are moved into folders the project already had as well.
void apply_folders(ApplyState& s, const SystemTemplate& t) {
  if (!t.folders) return;
  std::optional<fs::path> workflows;
  if (auto dir = workflow::workflows_dir_in(s.data, s.key)) workflows = *dir;
  std::set<std::string> existing;
  // The sidebar record covers more than one project, so the groups are filtered by key; a folder
  // of the same name in another project does not block this one.
  for (const auto& group : project::read_groups(project::read_sidebar(s.data)))
    if (group.project == s.key) existing.insert(group.name);
  // A folder that exists is skipped whole, so its folded or open state stays as the user left it.
  for (const auto& group : t.folders->groups) {
    if (existing.contains(group.name)) continue;
    if (!project::create_sidebar_folder(s.data, workflows, s.key, group.name)) continue;
    if (group.collapsed) (void)project::fold_sidebar_folder(s.data, s.key, group.name, project::FoldRequest::fold);
    s.report.folders_added.push_back(group.name);
  }
  for (const auto& entry : t.folders->entries) {
    std::string target;
    if (entry.kind == "doc" || entry.kind == "channel") {
      target = entry.target;
    } else if (entry.kind == "workflow") {
      // Docs and channels are addressed by name, but a workflow row needs the id. An entry "Build"
      // whose workflow has id 12 becomes the target "12". An entry whose workflow is unknown is
      // dropped.
      auto found = s.workflow_ids.find(entry.target);
      if (found == s.workflow_ids.end()) continue;
      target = std::to_string(found->second);
    } else {
      continue;
    }
    auto row = project::sidebar_row_key(entry.kind, s.key, target);
    if (!row) continue;
    (void)project::move_sidebar_row(s.data, workflows, s.key, {}, *row, entry.folder, std::nullopt);
  }
}

const std::string kHqRefusal = "Agent template_apply cannot modify HQ or HQ memory.";

// Joins the project to the template's HQ, creating it if needed, then attaches the named member
// projects and stores the memos. A blank name skips the whole step, memos included.
Step apply_hq(ApplyState& s, const SystemTemplate& t) {
  if (!t.hq) return {};
  const TemplateHq& th = *t.hq;
  std::string name(system::trim(expand_path_placeholders(th.name, s.project)));
  if (name.empty()) return {};
  std::string purpose = free_text(s, th.purpose);
  bool has_memo = false;
  for (const auto& memo : th.memos)
    if (!system::trim(memo).empty()) has_memo = true;
  // Without overwriting, a project that belongs to a differently named HQ stays there. The step
  // then ends as a success with the HQ reported as skipped and no memos stored. An agent is
  // refused even here if the template has memos, so it learns that they were not taken.
  if (!s.options.overwrite_existing) {
    if (auto current = bot::hq_of_project(s.data, s.key);
        current && system::to_lower_ascii(current->name) != system::to_lower_ascii(name)) {
      if (s.options.by_agent && has_memo) return std::unexpected(kHqRefusal);
      s.report.hq_skipped = current->name;
      system::log_line("template", fmt::format("preserved existing HQ '{}' for {} (skipped template HQ '{}')",
                                               current->name, s.key, name));
      return {};
    }
  }
  // Past this point the step changes HQ data, so an agent is turned away whether the HQ exists or
  // not. The sections applied earlier in the run stay written.
  if (s.options.by_agent) return std::unexpected(kHqRefusal);

  std::optional<bot::Hq> hq = bot::find_hq(s.data, name);
  if (hq) {
    // Adding is skipped when the project is already a member. After a successful add, the returned
    // record replaces the old one, so later lines see the current member list.
    if (std::find(hq->projects.begin(), hq->projects.end(), s.key) == hq->projects.end()) {
      if (auto added = bot::add_projects_to_hq(s.data, hq->id, {s.key})) hq = *added;
    }
    s.report.hq_applied = hq->name;
  } else if (auto created = bot::create_hq(s.data, name, purpose, {s.key})) {
    hq = *created;
    if (th.commander_role) {
      // The commander's role is written only for an HQ created just now; one that already existed
      // keeps its commander as it is. A blank role leaves the commander as create_hq made it, and
      // a missing engine becomes "claude".
      std::string role = free_text(s, *th.commander_role);
      if (!system::trim(role).empty()) {
        if (auto location = bot::project_bots_location(s.data, s.key))
          (void)bot::write_bot(*location, hq->commander, role,
                               th.commander_engine ? normalize_engine(*th.commander_engine) : "claude", true);
      }
    }
    s.report.hq_applied = hq->name;
  }
  if (hq) {
    const auto hubs = hub::list_project_hubs(s.data);
    std::set<std::string> handled;
    for (const auto& wanted : th.projects) {
      std::string member(system::trim(wanted));
      // Repeated member names, compared without case, are handled once, so a project does not
      // appear twice in the report lists.
      if (member.empty() || !handled.insert(lower(member)).second) continue;
      bool any = false;
      // Several projects may share a name, and each match is dealt with. The project being applied
      // to counts as found but needs no work, and neither does one that is already in this HQ.
      for (const auto& project : hubs) {
        if (system::to_lower_ascii(system::trim(project.name)) != system::to_lower_ascii(member)) continue;
        any = true;
        if (project.folder == s.key) continue;
        auto other = bot::hq_of_project(s.data, project.folder);
        if (other && other->id == hq->id) continue;
        // Attaching a project that belongs to another HQ would move it, so that takes the
        // overwrite option. Otherwise it stays and is reported as skipped.
        if (other && !s.options.overwrite_existing) {
          s.report.hq_projects_skipped.push_back(project.name);
          system::log_line("template",
                           fmt::format("preserved existing HQ '{}' for member project '{}' (skipped moving to '{}')",
                                       other->name, project.name, hq->name));
          continue;
        }
        if (bot::add_projects_to_hq(s.data, hq->id, {project.folder}))
          s.report.hq_projects_attached.push_back(project.name);
      }
      // Reached without a match, the name is reported as missing in the template's own spelling.
      if (!any) s.report.hq_projects_missing.push_back(member);
    }
    if (!s.report.hq_projects_attached.empty() || !s.report.hq_projects_skipped.empty() ||
        !s.report.hq_projects_missing.empty())
      system::log_line(
          "template",
          fmt::format("HQ '{}' member projects for {}: attached=[{}], skipped=[{}], missing=[{}]", hq->name, s.key,
                      fmt::join(s.report.hq_projects_attached, ", "), fmt::join(s.report.hq_projects_skipped, ", "),
                      fmt::join(s.report.hq_projects_missing, ", ")));
  }
  for (const auto& memo : th.memos) {
    std::string text(system::trim(free_text(s, memo)));
    if (!text.empty()) (void)bot::remember_hq_memo(s.data, text);
  }
  return {};
}

// Adds starter deals whose title is not in the store yet, comparing trimmed titles without case.
// The store belongs to the data folder and not to the project, so a deal brought in through one
// project is not added again through another.
void apply_crm(ApplyState& s, const SystemTemplate& t) {
  if (!t.crm || t.crm->starter_deals.empty()) return;
  std::set<std::string> existing;
  for (const auto& deal : crm::read_crm_store(crm::crm_file(s.data), false).deals)
    existing.insert(lower(system::trim(deal.title)));
  for (const auto& td : t.crm->starter_deals) {
    std::string title(system::trim(td.title));
    if (title.empty() || existing.contains(lower(title))) continue;
    crm::Deal deal;
    deal.id = calendar::new_record_id();
    deal.title = td.title;
    deal.stage = td.stage;
    if (!td.topic.empty()) deal.topic = td.topic;
    deal.note = td.note;
    deal.amount = td.amount;
    deal.author = std::string(kAuthor);
    deal.updated = crm::crm_now();
    // Each deal is its own update of the store, and the counter rises only when that update
    // succeeds. One failure therefore neither loses the other deals nor inflates the count.
    auto added = crm::update_crm(s.data, false, [&](crm::CrmStore& store) -> std::expected<void, std::string> {
      store.deals.push_back(deal);
      return {};
    });
    if (added) ++s.report.crm_deals_added;
  }
}

// Starts from an explicit array, so an empty list comes out as [] and not as null.
Json texts(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& text : list) out.push_back(text);
  return out;
}

// With no sections object, each section is on, whatever its fallback. Once one is given, a missing
// or non-boolean key takes the fallback. So {"sections": {"bots": false}} turns bots off, leaves
// crm off and keeps the others on, while an empty request turns on crm too.
bool section_on(const Json* sections, const char* key, bool fallback) {
  if (!sections) return true;
  auto it = sections->find(key);
  if (it == sections->end()) return fallback;
  return it->is_boolean() ? it->get<bool>() : fallback;
}

// A switch is on only for the boolean true. A missing key, the number 1 or the string "true"
// leaves it off, so the options that overwrite or start things need a clear yes.
bool switch_on(const Json* options, const char* key) {
  if (!options || !options->is_object()) return false;
  auto it = options->find(key);
  return it != options->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Reads a request into options and does not fail: input of the wrong type is treated as not given.
// by_agent is not read from the JSON and keeps its default, so a caller acting for an agent has to
// set it on the result.
ApplyOptions apply_options_from_json(const Json* options) {
  ApplyOptions out;
  const Json* sections = nullptr;
  if (options && options->is_object()) {
    auto it = options->find("sections");
    if (it != options->end() && it->is_object()) sections = &*it;
  }
  out.workflows = section_on(sections, "workflows", true);
  out.bots = section_on(sections, "bots", true);
  out.channels = section_on(sections, "channels", true);
  out.docs = section_on(sections, "docs", true);
  out.instructions = section_on(sections, "instructions", true);
  out.issues = section_on(sections, "issues", true);
  out.settings = section_on(sections, "settings", true);
  out.folders = section_on(sections, "folders", true);
  out.hq = section_on(sections, "hq", true);
  out.crm = section_on(sections, "crm", false);
  out.overwrite_existing = switch_on(options, "overwriteExisting");
  out.enable_schedules = switch_on(options, "enableSchedules");
  out.enable_triggers = switch_on(options, "enableTriggers");
  out.disable_bot_autonomous = switch_on(options, "disableBotAutonomous");
  return out;
}

// Most keys are present even when there is nothing to tell, as an empty list, zero, false or null.
// The paused triggers, the HQ member lists and the renamed bots appear only when they have
// entries, so a reader must accept their absence.
Json apply_summary_json(const ApplySummary& r) {
  Json out = Json::object();
  out["templateName"] = r.template_name;
  out["projectKey"] = r.project_key;
  out["workflowsAdded"] = texts(r.workflows_added);
  out["workflowsSkipped"] = texts(r.workflows_skipped);
  if (!r.triggers_paused.empty()) out["triggersPaused"] = texts(r.triggers_paused);
  out["firstWorkflowId"] = r.first_workflow_id ? Json(*r.first_workflow_id) : Json(nullptr);
  out["botsAdded"] = texts(r.bots_added);
  out["botsSkipped"] = texts(r.bots_skipped);
  out["channelsAdded"] = texts(r.channels_added);
  out["docsAdded"] = texts(r.docs_added);
  out["docsSkipped"] = texts(r.docs_skipped);
  out["instructionsWritten"] = texts(r.instructions_written);
  out["instructionsSkipped"] = texts(r.instructions_skipped);
  out["prdsWritten"] = texts(r.prds_written);
  out["issuesAdded"] = texts(r.issues_added);
  out["settingsApplied"] = r.settings_applied;
  out["settingsSkipped"] = texts(r.settings_skipped);
  out["foldersAdded"] = texts(r.folders_added);
  out["hqApplied"] = r.hq_applied ? Json(*r.hq_applied) : Json(nullptr);
  out["hqSkipped"] = r.hq_skipped ? Json(*r.hq_skipped) : Json(nullptr);
  if (!r.hq_projects_attached.empty()) out["hqProjectsAttached"] = texts(r.hq_projects_attached);
  if (!r.hq_projects_skipped.empty()) out["hqProjectsSkipped"] = texts(r.hq_projects_skipped);
  if (!r.hq_projects_missing.empty()) out["hqProjectsMissing"] = texts(r.hq_projects_missing);
  out["crmDealsAdded"] = r.crm_deals_added;
  Json keys = Json::array();
  for (const auto& key : r.required_vault_keys) keys.push_back(Json{{"key", key.key}, {"hint", key.hint}});
  out["requiredVaultKeys"] = std::move(keys);
  if (!r.bots_renamed.empty()) {
    Json renamed = Json::array();
    for (const auto& bot : r.bots_renamed) renamed.push_back(Json{{"from", bot.from}, {"to", bot.to}});
    out["botsRenamed"] = std::move(renamed);
  }
  return out;
}

// Checks the project and an agent's rights first, then runs the enabled sections in a fixed order.
// Sections that return a Step can end the run with an error; the others record what they managed
// and carry on.
std::expected<ApplySummary, std::string> apply_template(const fs::path& data, std::string_view project_key,
                                                        const SystemTemplate& tmpl, const ApplyOptions& options) {
  auto hub = hub::project_hub_dir(data, project_key);
  if (!hub) return std::unexpected(hub.error());
  std::error_code ec;
  if (!fs::is_directory(*hub, ec))
    return std::unexpected(pick_text("프로젝트를 찾지 못했습니다.", "Project not found."));
  // The braces fill the fields in the order they are declared, so a field added to ApplyState has
  // to be matched here.
  ApplyState s{data, std::string(project_key), *hub, std::nullopt, options, {}, {}, {}, {}, {}};
  if (auto folder = hub::read_folder_json(*hub); folder && !folder->path.empty()) s.project = fs::path(folder->path);

  // Checked before the first section writes, so an agent that may not touch the instruction files
  // in a guarded checkout is refused with the project unchanged. With the instructions section
  // off, or no such texts in the template, the guard is not consulted.
  if (options.by_agent && options.instructions && s.project && fs::is_directory(*s.project, ec) && tmpl.instructions &&
      (tmpl.instructions->claude_md || tmpl.instructions->agents_md || tmpl.instructions->memory_md ||
       !tmpl.instructions->prds.empty())) {
    if (git::main_guard_dir(*s.project, hub->string()))
      return std::unexpected(
          "Agent template_apply cannot write CLAUDE.md, AGENTS.md, MEMORY.md, or docs/prd/* in a guarded main "
          "checkout.");
  }

  s.report.template_name = tmpl.meta.name;
  s.report.project_key = s.key;
  s.report.required_vault_keys = tmpl.vault_keys;

  if (options.bots)
    if (auto done = apply_bots(s, tmpl); !done) return std::unexpected(done.error());
  // Loaded for bots and folders as well as workflows, because deferred watches and sidebar entries
  // look up ids even when the workflows section is off. It comes before apply_workflows so that
  // the ids from this run replace older ones of the same name.
  if (options.workflows || options.bots || options.folders) fill_workflow_ids(s);
  if (options.workflows)
    if (auto done = apply_workflows(s, tmpl); !done) return std::unexpected(done.error());
  store_deferred_watches(s);
  if (options.channels) apply_channels(s, tmpl);
  if (options.docs)
    if (auto done = apply_docs(s, tmpl); !done) return std::unexpected(done.error());
  if (options.instructions)
    if (auto done = apply_instructions(s, tmpl); !done) return std::unexpected(done.error());
  if (options.issues)
    if (auto done = apply_issues(s, tmpl); !done) return std::unexpected(done.error());
  if (options.settings) apply_settings(s, tmpl);
  if (options.folders) apply_folders(s, tmpl);
  if (options.hq)
    if (auto done = apply_hq(s, tmpl); !done) return std::unexpected(done.error());
  if (options.crm) apply_crm(s, tmpl);

  // The log line is built through this reference, so it has to be finished before the report is
  // moved out at the end.
  const ApplySummary& r = s.report;
  std::string line = fmt::format(
      "applied system template '{}' into {}: {} workflow(s), {} bot(s), {} channel(s), {} doc(s), {} instruction(s), "
      "{} prd(s), {} issue(s), {} folder(s)",
      r.template_name, r.project_key, r.workflows_added.size(), r.bots_added.size(), r.channels_added.size(),
      r.docs_added.size(), r.instructions_written.size(), r.prds_written.size(), r.issues_added.size(),
      r.folders_added.size());
  if (!r.triggers_paused.empty()) line += fmt::format(", {} trigger(s) paused by default", r.triggers_paused.size());
  if (!r.bots_renamed.empty()) line += fmt::format(", {} bot(s) renamed with their mentions", r.bots_renamed.size());
  system::log_line("template", line);
  return std::move(s.report);
}

}  // namespace bm::templates
