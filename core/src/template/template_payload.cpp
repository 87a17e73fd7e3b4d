/*
 * Turns template JSON into a SystemTemplate and back, and loads and saves it as a file. Text goes
 * through parse_template_payload, which checks size, JSON syntax and format number, then hands the
 * document to the system template reader or to the smaller share file reader. Helpers in the
 * reading half signal a bad value by throwing Unreadable, which is caught before the public
 * functions return, so callers get a localized message in std::unexpected. The writing half, led
 * by template_json, uses the same key names as the readers and leaves out empty sections, which
 * read back as empty. Both file functions apply the same kTemplateMaxBytes limit.
 */
#include "template/template_payload.h"

#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <sys/stat.h>

#include <system_error>
#include <utility>
#include <vector>

#include "mission/setup/add_project.h"
#include "system/atomic_file.h"
#include "system/json_reader.h"
#include "system/json_writer.h"
#include "system/log.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::templates {
namespace fs = std::filesystem;
using mission::pick_text;

namespace {

// For text handed straight to parse_template_payload; load_template_file and write_template_file
// have their own size messages.
std::string too_large() {
  return pick_text("템플릿 데이터가 너무 큽니다 (최대 4MB).", "The template payload is too large (max 4 MB).");
}
// The text did not parse as JSON at all; JSON of the wrong shape gets not_a_template or
// could_not_parse.
std::string not_valid() {
  return pick_text("Brindlemor 템플릿 형식이 아닙니다.", "This is not a valid Brindlemor template.");
}
// Chosen when the format number is above 2, before any section is looked at.
std::string newer_version() {
  return pick_text("더 새 버전의 Brindlemor에서 만든 템플릿입니다.",
                   "This template was created by a newer version of Brindlemor.");
}
// Covers a top level that is not an object as well as a share file with an unreadable workflow or
// bot.
std::string not_a_template() {
  return pick_text("Brindlemor 템플릿이나 공유 파일이 아닙니다.", "This is not a Brindlemor template or share file.");
}
std::string nothing_to_import() {
  return pick_text("가져올 워크플로우나 봇이 들어 있지 않습니다.",
                   "There is no workflow or bot in this file to import.");
}
// Stands for every Unreadable thrown while reading a system template; which key failed is not
// reported.
std::string could_not_parse() {
  return pick_text("Brindlemor 시스템 템플릿을 해석하지 못했습니다.", "Could not parse Brindlemor system template.");
}
std::string no_items() {
  return pick_text("가져올 항목이 들어 있지 않은 빈 템플릿입니다.", "This template has no items to apply.");
}
std::string exceeds_limit() {
  return pick_text("템플릿 크기가 4MB 제한을 넘었습니다.", "The template exceeds the 4 MB size limit.");
}
std::string file_too_large() {
  return pick_text("템플릿 파일이 너무 큽니다 (최대 4MB).", "The template file is too large (max 4 MB).");
}
// The reason is inserted as it comes, so the Korean message can carry an untranslated system
// error.
std::string could_not_read(std::string_view why) {
  return pick_text(fmt::format("템플릿 파일을 읽지 못했습니다: {}", why),
                   fmt::format("Could not read template file: {}", why));
}

// A failed read of one value of a system template; the payload as a whole is refused.
struct Unreadable {};

using Section = const Json*;

// Returns a pointer into the given object, so it must not outlive the parsed document. A key that
// is present with a JSON null yields a non-null pointer to that null; callers that treat null as
// absent test is_null themselves.
Section member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Absent key and wrong type both refuse the payload, while an empty string is accepted.
std::string required_text(const Json& object, std::string_view key) {
  Section value = member(object, key);
  if (!value || !value->is_string()) throw Unreadable{};
  return value->get<std::string>();
}
// A value of the wrong type gets the fallback just as a missing key does, so a malformed optional
// field does not refuse the payload.
std::string text_or(const Json& object, std::string_view key, std::string_view fallback) {
  Section value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string(fallback);
}
std::optional<std::string> optional_text(const Json& object, std::string_view key) {
  Section value = member(object, key);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}
std::optional<bool> optional_bool(const Json& object, std::string_view key) {
  Section value = member(object, key);
  if (value && value->is_boolean()) return value->get<bool>();
  return std::nullopt;
}
bool bool_or_false(const Json& object, std::string_view key) { return optional_bool(object, key).value_or(false); }
// Reads non-negative integers only. With -1, "4" or 4.0 the result is nullopt, the same as for a
// missing key, and the caller's default applies.
std::optional<std::uint64_t> optional_unsigned(const Json& object, std::string_view key) {
  Section value = member(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // The JSON library can hold a non-negative integer in signed storage too, for instance when code
  // built the value, so the sign is checked before the cast.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}
// Texts of a list, other entries dropped; a value that is not a list reads as empty.
std::vector<std::string> texts(const Json& object, std::string_view key) {
  std::vector<std::string> out;
  Section value = member(object, key);
  if (!value || !value->is_array()) return out;
  for (const Json& entry : *value)
    if (entry.is_string()) out.push_back(entry.get<std::string>());
  return out;
}
// The objects of a list key; a value that is not a list reads as absent, and any
// element that is not an object refuses the payload.
std::vector<const Json*> objects(const Json& object, std::string_view key) {
  std::vector<const Json*> out;
  Section value = member(object, key);
  if (!value || !value->is_array()) return out;
  for (const Json& entry : *value) {
    if (!entry.is_object()) throw Unreadable{};
    // The pointers borrow from the document being read and stay usable only while it is alive and
    // unchanged.
    out.push_back(&entry);
  }
  return out;
}
// A key whose value is not an object is ignored like a missing one: "settings": 5 leaves the
// template without settings instead of refusing it.
Section section(const Json& object, std::string_view key) {
  Section value = member(object, key);
  return value && value->is_object() ? value : nullptr;
}

// Bridges a parsed Json value to a parser that works on a JsonReader, by writing the value out as
// text and reading it again. The text is a named local because the reader works on it until the
// end check. Both a failed read and leftover input after the value throw Unreadable.
template <typename T, typename Read>
T through_reader(const Json& value, Read&& read) {
  std::string text = system::json_text(value);
  system::JsonReader reader(text);
  auto result = read(reader);
  if (!result || !reader.expect_end()) throw Unreadable{};
  return std::move(*result);
}
// Keeps the steps in list order; one bad step refuses the whole payload, so a workflow is not
// imported with a step missing.
std::vector<workflow::Step> read_steps(const Json& value) {
  if (!value.is_array()) throw Unreadable{};
  std::vector<workflow::Step> steps;
  for (const Json& entry : value) {
    auto step = workflow::read_step_value(entry);
    if (!step) throw Unreadable{};
    steps.push_back(std::move(*step));
  }
  return steps;
}
workflow::Routine read_routine(const Json& value) {
  return through_reader<workflow::Routine>(value, [](system::JsonReader& r) { return workflow::read_routine(r); });
}

// Absent and null both mean no trigger. Anything else has to parse, since dropping a broken
// trigger would change when the workflow runs.
std::optional<bot::BotWatch> read_trigger(Section value) {
  if (!value || value->is_null()) return std::nullopt;
  auto watch = bot::parse_bot_watch(*value);
  if (!watch) throw Unreadable{};
  return *watch;
}

// An "extra" that is missing or not an object becomes an empty object, which the writers leave out
// again.
Json extra_of(const Json& object) {
  Section value = member(object, "extra");
  return value && value->is_object() ? *value : Json::object();
}

// The name is the one key that must exist. A "steps" value that is not a list is skipped, but a
// list with a bad step throws, and a "routine" key that is present has to satisfy read_routine.
TemplateWorkflow read_workflow(const Json& object) {
  TemplateWorkflow out;
  out.name = required_text(object, "name");
  out.folder = optional_text(object, "folder");
  if (Section steps = member(object, "steps"); steps && steps->is_array()) out.steps = read_steps(*steps);
  if (Section routine = member(object, "routine")) out.routine = read_routine(*routine);
  out.suggests = optional_bool(object, "suggests");
  out.retries = optional_bool(object, "retries");
  out.pin_time = bool_or_false(object, "pinTime");
  out.trigger = read_trigger(member(object, "trigger"));
  out.trigger_paused = bool_or_false(object, "triggerPaused");
  out.notify = optional_text(object, "notify");
  out.on_fail = optional_text(object, "onFail");
  out.extra = extra_of(object);
  return out;
}

// Needs name and role; the other keys fall back to a default or stay unset, except a non-null
// watch, which has to parse.
TemplateBot read_bot(const Json& object) {
  TemplateBot out;
  out.name = required_text(object, "name");
  out.role = required_text(object, "role");
  out.engine = text_or(object, "engine", "claude");
  out.everywhere = bool_or_false(object, "everywhere");
  out.autonomous = optional_bool(object, "autonomous");
  out.idle = json_int64(member(object, "idle"));
  out.muted = optional_bool(object, "muted");
  // Has to be read before the watch below, because parse_template_bot_watch uses this name to
  // decide how to treat a watch without a workflow number.
  out.watch_workflow_name = optional_text(object, "watchWorkflowName");
  if (Section watch = member(object, "watch"); watch && !watch->is_null()) {
    auto read = parse_template_bot_watch(*watch, out.watch_workflow_name);
    if (!read) throw Unreadable{};
    out.watch = std::move(*read);
  }
  out.extra = extra_of(object);
  return out;
}

// The parser's own error is dropped here; the user sees could_not_parse.
agent::ProjectAgentDefaults read_defaults(const Json& value) {
  auto read = agent::agent_defaults_from_json(value);
  if (!read) throw Unreadable{};
  return std::move(*read);
}

// Absent or mistyped values get fixed defaults, so a stackDepth of -1 or "3" reads as 4. A
// boostTarget of that kind stays unset instead, and a present "defaults" value has to parse.
TemplateSettings read_settings(const Json& object) {
  TemplateSettings out;
  if (Section defaults = member(object, "defaults")) out.defaults = read_defaults(*defaults);
  out.finish = text_or(object, "finish", "merge");
  out.pass_wait = text_or(object, "passWait", "10m");
  out.stack_depth = optional_unsigned(object, "stackDepth").value_or(4);
  out.boost_target = optional_unsigned(object, "boostTarget");
  return out;
}

// Demands format, kind, meta, meta.id and meta.name; all sections are optional. The value of kind
// is not compared here, since parse_template_payload has already chosen this reader. Throws
// Unreadable at the first bad value, so the caller must discard the partial result.
SystemTemplate read_system_template(const Json& top) {
  SystemTemplate out;
  Section format = member(top, "format");
  Section kind = member(top, "kind");
  if (!format || !kind || !kind->is_string()) throw Unreadable{};
  // Text, fractions and negative numbers are refused as a format.
  if (format->is_number_unsigned())
    out.format = static_cast<std::uint32_t>(format->get<std::uint64_t>());
  else if (format->is_number_integer() && format->get<std::int64_t>() >= 0)
    out.format = static_cast<std::uint32_t>(format->get<std::int64_t>());
  else
    throw Unreadable{};
  out.kind = kind->get<std::string>();

  Section meta = member(top, "meta");
  if (!meta || !meta->is_object()) throw Unreadable{};
  out.meta.id = required_text(*meta, "id");
  out.meta.name = required_text(*meta, "name");
  out.meta.description = text_or(*meta, "description", "");
  out.meta.author = text_or(*meta, "author", "");
  out.meta.tags = texts(*meta, "tags");
  out.meta.language = text_or(*meta, "language", "");
  out.meta.created_at = text_or(*meta, "createdAt", "");
  out.meta.brindlemor_version = text_or(*meta, "brindlemorVersion", "");

  // A missing list gives an empty vector and the loop does nothing. Whether the template holds
  // enough to be worth importing is decided later by has_items.
  for (const Json* item : objects(top, "workflows")) out.workflows.push_back(read_workflow(*item));
  for (const Json* item : objects(top, "bots")) out.bots.push_back(read_bot(*item));
  for (const Json* item : objects(top, "channels"))
    out.channels.push_back({required_text(*item, "name"), optional_text(*item, "starterMessage")});
  for (const Json* item : objects(top, "docs"))
    out.docs.push_back({required_text(*item, "name"), required_text(*item, "content"), optional_text(*item, "parent"),
                        bool_or_false(*item, "pinned")});
  // An empty "instructions" object still sets the optional. That is why has_items looks at its
  // contents and not just at its presence.
  if (Section instructions = section(top, "instructions")) {
    TemplateInstructions read;
    read.claude_md = optional_text(*instructions, "claudeMd");
    read.agents_md = optional_text(*instructions, "agentsMd");
    read.memory_md = optional_text(*instructions, "memoryMd");
    for (const Json* prd : objects(*instructions, "prds"))
      read.prds.push_back({required_text(*prd, "slug"), required_text(*prd, "content")});
    out.instructions = std::move(read);
  }
  for (const Json* item : objects(top, "issues"))
    out.issues.push_back({required_text(*item, "title"), text_or(*item, "body", ""), text_or(*item, "status", "todo"),
                          texts(*item, "labels")});
  if (Section settings = section(top, "settings")) out.settings = read_settings(*settings);
  if (Section folders = section(top, "folders")) {
    TemplateFolders read;
    for (const Json* group : objects(*folders, "groups"))
      read.groups.push_back({required_text(*group, "name"), bool_or_false(*group, "collapsed")});
    for (const Json* entry : objects(*folders, "entries"))
      read.entries.push_back(
          {required_text(*entry, "kind"), required_text(*entry, "target"), required_text(*entry, "folder")});
    out.folders = std::move(read);
  }
  // Once "hq" is an object its name is mandatory; without one the whole template is refused, not
  // just this section.
  if (Section hq = section(top, "hq")) {
    out.hq = TemplateHq{required_text(*hq, "name"),
                        text_or(*hq, "purpose", ""),
                        optional_text(*hq, "commanderName"),
                        optional_text(*hq, "commanderRole"),
                        optional_text(*hq, "commanderEngine"),
                        texts(*hq, "projects"),
                        texts(*hq, "memos")};
  }
  if (Section crm = section(top, "crm")) {
    TemplateCrm read;
    read.topics = texts(*crm, "topics");
    for (const Json* deal : objects(*crm, "starterDeals")) {
      // Integers and fractions are both accepted as an amount; a missing value or text such as
      // "100" becomes 0.0.
      Section amount = member(*deal, "amount");
      read.starter_deals.push_back({required_text(*deal, "title"), text_or(*deal, "stage", "lead"),
                                    amount && amount->is_number() ? amount->get<double>() : 0.0,
                                    text_or(*deal, "topic", ""), text_or(*deal, "note", "")});
    }
    out.crm = std::move(read);
  }
  // Carries key names and hints, no secret values.
  for (const Json* item : objects(top, "vaultKeys"))
    out.vault_keys.push_back({required_text(*item, "key"), text_or(*item, "hint", "")});
  return out;
}

// Decides whether a template is refused as empty. Vault keys do not count, nor do folder entries
// without a group, so a file with nothing but vaultKeys ends in no_items.
bool has_items(const SystemTemplate& t) {
  if (!t.workflows.empty() || !t.bots.empty() || !t.channels.empty() || !t.docs.empty() || !t.issues.empty())
    return true;
  if (t.instructions && (!t.instructions->prds.empty() || t.instructions->claude_md || t.instructions->agents_md ||
                         t.instructions->memory_md))
    return true;
  // Presence is enough for these two: read settings hold at least their defaults, and a read hq
  // has a name key.
  if (t.settings || t.hq) return true;
  if (t.folders && !t.folders->groups.empty()) return true;
  return t.crm && (!t.crm->topics.empty() || !t.crm->starter_deals.empty());
}

// The workflow and bot share file, as a one-workflow template.
std::expected<SystemTemplate, std::string> read_share_file(const Json& top) {
  // Both parts are gathered before any template is built, and Unreadable is caught inside this
  // function so that the user reads about a wrong share file, not a broken system template.
  std::optional<TemplateWorkflow> shared_workflow;
  std::vector<TemplateBot> bots;
  try {
    if (Section wf = member(top, "workflow"); wf && wf->is_object()) {
      TemplateWorkflow read;
      // Stricter than read_workflow: a "steps" value that is present but not a list throws in
      // read_steps.
      if (Section steps = member(*wf, "steps")) read.steps = read_steps(*steps);
      // A null routine counts as absent here and leaves the routine as TemplateWorkflow
      // initialises it.
      if (Section routine = member(*wf, "routine"); routine && !routine->is_null())
        read.routine = read_routine(*routine);
      read.name = required_text(*wf, "name");
      shared_workflow = std::move(read);
    }
    if (Section list = member(top, "bots"); list && list->is_array()) {
      for (const Json& entry : *list) {
        if (!entry.is_object()) throw Unreadable{};
        // Takes name, role and engine; other keys of a shared bot are not carried over.
        TemplateBot bot;
        bot.name = required_text(entry, "name");
        bot.role = required_text(entry, "role");
        bot.engine = text_or(entry, "engine", "claude");
        bots.push_back(std::move(bot));
      }
    }
  } catch (const Unreadable&) {
    return std::unexpected(not_a_template());
  }
  // Also the answer for an ordinary JSON object such as {}, since parse_template_payload sends
  // whatever is not a system template here.
  if (!shared_workflow && bots.empty()) return std::unexpected(nothing_to_import());

  SystemTemplate out;
  // A share file has no meta, so its name is borrowed. With a workflow named "  " and a first bot
  // named "Scout" the template is called "Scout"; with no bots it gets the fixed name. The
  // workflow keeps its own blank name either way.
  if (shared_workflow && !system::trim(shared_workflow->name).empty())
    out.meta.name = shared_workflow->name;
  else if (!bots.empty())
    out.meta.name = bots.front().name;
  else
    out.meta.name = "Imported Template";
  out.meta.id = template_slug(out.meta.name);
  // Moves the workflow away, so its name has to be copied into meta before this line.
  if (shared_workflow) out.workflows.push_back(std::move(*shared_workflow));
  out.bots = std::move(bots);
  return out;
}

// The low 32 bits of a non-negative JSON integer.
std::optional<std::uint32_t> format_word(Section format) {
  // An empty result means the file states no usable format number. The caller then skips the
  // newer-version check and does not treat this as an error yet.
  if (!format) return std::nullopt;
  if (format->is_number_unsigned()) return static_cast<std::uint32_t>(format->get<std::uint64_t>());
  if (format->is_number_integer() && format->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(format->get<std::int64_t>());
  return std::nullopt;
}

// Lets workflow::write_step define how a step looks and parses its output back into a Json tree,
// so the step layout is not repeated here. Should that text fail to parse, the result is an empty
// array.
Json steps_json(const std::vector<workflow::Step>& steps) {
  system::JsonWriter out(system::JsonStyle{.tree = system::JsonTree::standard});
  out.begin_array();
  for (const auto& step : steps) workflow::write_step(step, out);
  out.end_array();
  auto parsed = parse_json(out.text());
  return parsed ? *parsed : Json::array();
}
// Same detour as steps_json, with an empty object as the fallback.
Json routine_json(const workflow::Routine& routine) {
  system::JsonWriter out(system::JsonStyle{.tree = system::JsonTree::standard});
  workflow::write_routine(routine, out);
  auto parsed = parse_json(out.text());
  return parsed ? *parsed : Json::object();
}

// An unset optional leaves the key out instead of writing null, so it reads back as unset.
void put_if(Json& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}
void put_if(Json& object, const char* key, const std::optional<bool>& value) {
  if (value) object[key] = *value;
}

// Counterpart of read_workflow; a key added to one has to be added to the other or it is lost on a
// save and load. The plain bools are written even when false, while optional ones appear only when
// set, which keeps "false" distinct from "not stated".
Json workflow_json(const TemplateWorkflow& wf) {
  Json out = Json::object();
  out["name"] = wf.name;
  put_if(out, "folder", wf.folder);
  out["steps"] = steps_json(wf.steps);
  out["routine"] = routine_json(wf.routine);
  put_if(out, "suggests", wf.suggests);
  put_if(out, "retries", wf.retries);
  out["pinTime"] = wf.pin_time;
  if (wf.trigger) out["trigger"] = bot::bot_watch_json(*wf.trigger);
  out["triggerPaused"] = wf.trigger_paused;
  put_if(out, "notify", wf.notify);
  put_if(out, "onFail", wf.on_fail);
  if (wf.extra.is_object() && !wf.extra.empty()) out["extra"] = wf.extra;
  return out;
}

// Counterpart of read_bot, with the same split between plain and optional fields as in
// workflow_json.
Json bot_json(const TemplateBot& bot) {
  Json out = Json::object();
  out["name"] = bot.name;
  out["role"] = bot.role;
  out["engine"] = bot.engine;
  out["everywhere"] = bot.everywhere;
  put_if(out, "autonomous", bot.autonomous);
  if (bot.idle) out["idle"] = *bot.idle;
  put_if(out, "muted", bot.muted);
  if (bot.watch) out["watch"] = bot::bot_watch_json(*bot.watch);
  put_if(out, "watchWorkflowName", bot.watch_workflow_name);
  if (bot.extra.is_object() && !bot.extra.empty()) out["extra"] = bot.extra;
  return out;
}

Json texts_json(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& text : list) out.push_back(text);
  return out;
}

}  // namespace

// Handles a watch that points to its workflow by name because it has no number. If a non-blank
// name is given, the action is "workflow" and the number is missing or null, 1 is filled in before
// parsing. For example {"action": " Workflow "} with the name "Nightly" is parsed with workflow 1.
// That 1 is a filler, so code using the result must go by the name. Every other watch is parsed as
// it stands.
std::expected<std::optional<bot::BotWatch>, std::string> parse_template_bot_watch(
    const Json& watch, const std::optional<std::string>& watch_workflow_name) {
  if (!watch_workflow_name || system::trim(*watch_workflow_name).empty() || !watch.is_object())
    return bot::parse_bot_watch(watch);
  auto action = watch.find("action");
  // Trimmed and lower-cased, so "Workflow" and " WORKFLOW " match too.
  bool by_name = action != watch.end() && action->is_string() &&
                 system::to_lower_ascii(system::trim(action->get<std::string>())) == "workflow";
  auto number = watch.find("workflow");
  if (by_name && (number == watch.end() || number->is_null())) {
    // The watch belongs to the caller's const document, so the filler goes into a copy.
    Json copy = watch;
    copy["workflow"] = 1;
    return bot::parse_bot_watch(copy);
  }
  return bot::parse_bot_watch(watch);
}

// The order of checks decides which message the user sees. Size comes first so that oversized text
// is not parsed, and the version check precedes the section readers so that a format 3 file is
// reported as newer even if its sections are unfamiliar.
std::expected<SystemTemplate, std::string> parse_template_payload(std::string_view text) {
  if (text.size() > kTemplateMaxBytes) return std::unexpected(too_large());
  auto parsed = parse_json(text);
  if (!parsed) return std::unexpected(not_valid());
  const Json& top = *parsed;
  if (!top.is_object()) return std::unexpected(not_a_template());
  Section format = member(top, "format");
  auto word = format_word(format);
  if (word && *word > 2) return std::unexpected(newer_version());
  Section kind = member(top, "kind");
  // Either mark selects the system reader: format 2 with any kind, or the kind text with a lower
  // format. Format 1 without that kind goes to the share file reader. A format of 2.0 is not an
  // integer, so it does not count as 2, and with the kind text it ends in could_not_parse.
  bool is_two = format && format->is_number_integer() && format->get<std::int64_t>() == 2;
  bool named = kind && kind->is_string() && kind->get<std::string>() == "system-template";
  if (!is_two && !named) return read_share_file(top);
  SystemTemplate out;
  try {
    out = read_system_template(top);
  } catch (const Unreadable&) {
    return std::unexpected(could_not_parse());
  }
  if (!has_items(out)) return std::unexpected(no_items());
  return out;
}

// Builds the document that parse_template_payload reads. Format, kind and meta are written
// unconditionally because the reader insists on them; empty lists and unset sections are omitted,
// which reads back the same.
Json template_json(const SystemTemplate& t) {
  Json out = Json::object();
  out["format"] = t.format;
  out["kind"] = t.kind;
  Json meta = Json::object();
  meta["id"] = t.meta.id;
  meta["name"] = t.meta.name;
  meta["description"] = t.meta.description;
  meta["author"] = t.meta.author;
  meta["tags"] = texts_json(t.meta.tags);
  meta["language"] = t.meta.language;
  meta["createdAt"] = t.meta.created_at;
  meta["brindlemorVersion"] = t.meta.brindlemor_version;
  out["meta"] = std::move(meta);
  if (!t.workflows.empty()) {
    Json list = Json::array();
    for (const auto& wf : t.workflows) list.push_back(workflow_json(wf));
    out["workflows"] = std::move(list);
  }
  if (!t.bots.empty()) {
    Json list = Json::array();
    for (const auto& bot : t.bots) list.push_back(bot_json(bot));
    out["bots"] = std::move(list);
  }
  if (!t.channels.empty()) {
    Json list = Json::array();
    for (const auto& channel : t.channels) {
      Json item = Json::object();
      item["name"] = channel.name;
      put_if(item, "starterMessage", channel.starter_message);
      list.push_back(std::move(item));
    }
    out["channels"] = std::move(list);
  }
  if (!t.docs.empty()) {
    Json list = Json::array();
    for (const auto& doc : t.docs) {
      Json item = Json::object();
      item["name"] = doc.name;
      item["content"] = doc.content;
      put_if(item, "parent", doc.parent);
      item["pinned"] = doc.pinned;
      list.push_back(std::move(item));
    }
    out["docs"] = std::move(list);
  }
  // Written whenever the optional is set, possibly as an empty object, so set but empty
  // instructions survive a round trip.
  if (t.instructions) {
    Json item = Json::object();
    put_if(item, "claudeMd", t.instructions->claude_md);
    put_if(item, "agentsMd", t.instructions->agents_md);
    put_if(item, "memoryMd", t.instructions->memory_md);
    if (!t.instructions->prds.empty()) {
      Json prds = Json::array();
      for (const auto& prd : t.instructions->prds) prds.push_back(Json{{"slug", prd.slug}, {"content", prd.content}});
      item["prds"] = std::move(prds);
    }
    out["instructions"] = std::move(item);
  }
  if (!t.issues.empty()) {
    Json list = Json::array();
    for (const auto& issue : t.issues)
      list.push_back(Json{{"title", issue.title},
                          {"body", issue.body},
                          {"status", issue.status},
                          {"labels", texts_json(issue.labels)}});
    out["issues"] = std::move(list);
  }
  if (t.settings) {
    Json item = Json::object();
    item["defaults"] = agent::agent_defaults_json(t.settings->defaults);
    item["finish"] = t.settings->finish;
    item["passWait"] = t.settings->pass_wait;
    // Written even when it equals the reader's default of 4, so the file does not depend on that
    // default; boostTarget has no default and appears only when set.
    item["stackDepth"] = t.settings->stack_depth;
    if (t.settings->boost_target) item["boostTarget"] = *t.settings->boost_target;
    out["settings"] = std::move(item);
  }
  // Both lists are written even when empty, unlike the top-level lists.
  if (t.folders) {
    Json groups = Json::array();
    for (const auto& group : t.folders->groups)
      groups.push_back(Json{{"name", group.name}, {"collapsed", group.collapsed}});
    Json entries = Json::array();
    for (const auto& entry : t.folders->entries)
      entries.push_back(Json{{"kind", entry.kind}, {"target", entry.target}, {"folder", entry.folder}});
    out["folders"] = Json{{"groups", std::move(groups)}, {"entries", std::move(entries)}};
  }
  if (t.hq) {
    Json item = Json::object();
    item["name"] = t.hq->name;
    item["purpose"] = t.hq->purpose;
    put_if(item, "commanderName", t.hq->commander_name);
    put_if(item, "commanderRole", t.hq->commander_role);
    put_if(item, "commanderEngine", t.hq->commander_engine);
    if (!t.hq->projects.empty()) item["projects"] = texts_json(t.hq->projects);
    if (!t.hq->memos.empty()) item["memos"] = texts_json(t.hq->memos);
    out["hq"] = std::move(item);
  }
  if (t.crm) {
    Json deals = Json::array();
    for (const auto& deal : t.crm->starter_deals)
      deals.push_back(Json{{"title", deal.title},
                           {"stage", deal.stage},
                           {"amount", deal.amount},
                           {"topic", deal.topic},
                           {"note", deal.note}});
    out["crm"] = Json{{"topics", texts_json(t.crm->topics)}, {"starterDeals", std::move(deals)}};
  }
  if (!t.vault_keys.empty()) {
    Json list = Json::array();
    for (const auto& key : t.vault_keys) list.push_back(Json{{"key", key.key}, {"hint", key.hint}});
    out["vaultKeys"] = std::move(list);
  }
  return out;
}

// Passes a serialisation failure back as text. The size limit is not applied here, so a caller
// feeding the result to parse_template_payload may still get too_large.
std::expected<std::string, std::string> template_compact_json(const SystemTemplate& tmpl) {
  return system::json_text_checked(template_json(tmpl));
}

// The whole text is produced and measured before the disk is touched, so a template that cannot be
// serialised or is too large leaves an existing file and its folders as they were.
std::expected<void, std::string> write_template_file(const fs::path& path, const SystemTemplate& tmpl) {
  std::string text;
  try {
    Json document = template_json(tmpl);
    // Indents by two spaces and keeps non-ASCII text such as Korean as UTF-8. The strict handler
    // throws on invalid UTF-8, which the catch below turns into an error, so broken text is not
    // silently altered.
    text = document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  // Measures the indented text, which is longer than the compact form. The loader uses the same
  // limit on the file, so what passes here is not refused there for its size; exactly the limit is
  // allowed.
  if (text.size() > kTemplateMaxBytes) return std::unexpected(exceeds_limit());
  // A bare file name has an empty parent, and create_directories would report an error for an
  // empty path. A folder that already exists is no error.
  if (fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(ec.message());
  }
  system::AtomicWrite how;
  // Owner may write, everyone may read.
  how.mode = 0644;
  how.private_folder = false;
  if (auto written = system::write_file_atomic(path, text, how); !written)
    return std::unexpected(written.error().text());
  system::log_line("template", fmt::format("saved system template '{}' to {} ({} bytes)", tmpl.meta.name, path.string(),
                                           text.size()));
  return {};
}

// Checks size, then reads, then checks encoding, then parses; failures of the first three name the
// file as the problem, later ones come from parse_template_payload.
std::expected<SystemTemplate, std::string> load_template_file(const fs::path& path) {
  struct stat info {};
  // errno is taken straight after the failed call, before another call can overwrite it.
  if (::stat(path.c_str(), &info) != 0)
    return std::unexpected(could_not_read(std::error_code(errno, std::generic_category()).message()));
  // Refuses a large file without loading it. The parser measures the text again, which covers a
  // file that grew between this check and the read.
  if (static_cast<std::uint64_t>(info.st_size) > kTemplateMaxBytes) return std::unexpected(file_too_large());
  auto text = system::posix::read_file(path);
  if (!text) return std::unexpected(could_not_read(text.error().text()));
  if (!system::is_valid_utf8(*text)) return std::unexpected(could_not_read("stream did not contain valid UTF-8"));
  return parse_template_payload(*text);
}

// Makes an id from a name: ASCII letters are lowered, digits and non-ASCII letters are kept, and
// each run of anything else becomes one dash. "  Daily Report #2 " gives "daily-report-2": the
// space before # adds a dash, and # adds none because a dash is already last.
std::string template_slug(std::string_view name) {
  std::string_view text = system::trim(name);
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto [cp, length] = system::code_point_at(text, at);
    // Length 1 keeps the loop moving, and 0xFFFD is excluded from the alphanumeric branch below,
    // so the byte itself does not reach the slug.
    if (length == 0) {  // a stray byte counts as a separator
      length = 1;
      cp = 0xFFFD;
    }
    std::string_view piece = text.substr(at, length);
    at += length;
    if (cp < 0x80 && ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z'))) {
      // Setting bit 0x20 lowers an ASCII letter: 'A' 0x41 becomes 'a' 0x61, and lower-case letters
      // stay the same.
      out.push_back(static_cast<char>(cp | 0x20));
    } else if (cp >= '0' && cp <= '9') {
      out.push_back(static_cast<char>(cp));
    } else if (cp >= 0x80 && cp != 0xFFFD && system::is_alphanumeric_code_point(cp)) {
      // Copies the original UTF-8 bytes with no case change, so "É" stays "É".
      out.append(piece);
    } else if (!out.empty() && out.back() != '-') {
      // Nothing is added while the slug is empty or already ends in a dash, which drops leading
      // separators and collapses runs.
      out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  std::size_t lead = 0;
  while (lead < out.size() && out[lead] == '-') ++lead;
  out.erase(0, lead);
  // Limits the slug to 48 characters, not bytes, so multi-byte letters are not cut in half.
  out = std::string(system::utf8_first_chars(out, 48));
  // A name with no letters or digits, such as "!!!" or an empty one, leaves nothing, and the fixed
  // id is used so that the result is not empty.
  return out.empty() ? std::string("brindlemor-system") : out;
}

}  // namespace bm::templates
