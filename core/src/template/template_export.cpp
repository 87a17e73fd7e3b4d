/*
 * Turns a live project into a portable system template, and counts beforehand what such an export
 * would hold. The export resolves the project's hub, sets up one neutralizing context, lets a
 * function per chosen section read the stores and append to the template, then collects vault keys
 * and fills the metadata. Free text passes through that context, which also keeps the running
 * totals of redacted secrets and normalized paths. Ids of workflows are replaced by names, since
 * ids mean nothing in another project. The count-only path shares its list helpers with the
 * export, so both apply the same filters.
 */
#include "template/template_export.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "agent/engine_defaults.h"
#include "bot/bot_folders.h"
#include "bot/doc_meta.h"
#include "bot/hq/hq_memory.h"
#include "bot/hq/hq_records.h"
#include "bot/watch_record.h"
#include "bot/workflow_trigger.h"
#include "crm/crm_file.h"
#include "hub/doc_store.h"
#include "hub/docs_folder.h"
#include "hub/hub_folders.h"
#include "hub/hub_name_file.h"
#include "hub/issue_store.h"
#include "mission/setup/add_project.h"
#include "project/channel_rows.h"
#include "project/project_boost.h"
#include "project/project_tuning.h"
#include "project/sidebar_layout.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"
#include "template/template_library.h"
#include "template/template_neutralize.h"
#include "template/template_text.h"
#include "workflow/workflow_file.h"

namespace bm::templates {
namespace fs = std::filesystem;
using mission::pick_text;

namespace {

// This doc is left out in three places that must agree: the list of docs, a doc's parent and the
// folder entries. Otherwise the template would point to a doc it does not contain.
constexpr std::string_view kArchitectureMap = "Architecture map";

// Keys of a workflow's or bot's extras that steer scopes, commanders, schedules and
// triggers; the export writes those itself or not at all.
constexpr std::string_view kReservedExtraKeys[] = {
    "king",    "hq",      "projects", "except",        "workflow",       "probeBy", "probe_by",
    "watcher", "routine", "trigger",  "triggerPaused", "trigger_paused", "notify",  "onFail"};

// Lowers both sides, because the list itself has camelCase entries: the key "ProbeBy" becomes
// "probeby", which equals the lowered "probeBy" but would never equal it as written.
bool is_reserved_key(std::string_view key) {
  const std::string lowered = system::to_lower_ascii(key);
  for (auto reserved : kReservedExtraKeys)
    if (lowered == system::to_lower_ascii(reserved)) return true;
  return false;
}

// Keeps the unknown keys of a workflow or bot while dropping the reserved ones. Each value is
// copied first, as the source is read-only and the neutralizer edits in place.
Json neutral_extras(NeutralizeContext& c, const system::ExtraKeys& extra) {
  Json out = Json::object();
  for (const auto& [key, value] : extra) {
    if (is_reserved_key(key)) continue;
    Json copy = value;
    neutralize_json_value(c, copy);
    out[key] = std::move(copy);
  }
  return out;
}

std::string project_not_found() { return pick_text("프로젝트를 찾지 못했습니다.", "Project not found."); }

// Gives the path as recorded in the hub, without checking that it still exists; is_folder does
// that. A missing record and an empty path both count as no folder.
std::optional<fs::path> recorded_folder(const fs::path& hub) {
  auto folder = hub::read_folder_json(hub);
  if (!folder || folder->path.empty()) return std::nullopt;
  return fs::path(folder->path);
}

// Accepts a missing path and answers false. The error code overload keeps an unreadable path from
// throwing.
bool is_folder(const std::optional<fs::path>& path) {
  std::error_code ec;
  return path && fs::is_directory(*path, ec);
}

// A regular file inside the project read as UTF-8 text; none for links, other kinds or
// bytes that are not text.
std::optional<std::string> read_project_text(const fs::path& project, const fs::path& target) {
  // The path check comes before anything is opened. symlink_status does not follow a final link,
  // so a link to a regular file is still turned away here.
  if (!check_project_path(project, target, true)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(target, ec))) return std::nullopt;
  auto text = system::posix::read_file(target);
  if (!text || !system::is_valid_utf8(*text)) return std::nullopt;
  return *text;
}

// Reduces a notify value to a bare bot name: " @reviewer " becomes "reviewer". A value that is not
// text, is blank or holds nothing but "@" signs gives none, so the template never stores an empty
// name.
std::optional<std::string> notify_text(const system::ExtraKeys& extra, std::string_view key) {
  const Json* value = extra.find(key);
  if (!value || !value->is_string()) return std::nullopt;
  std::string text(system::trim(value->get<std::string>()));
  std::size_t at = 0;
  while (at < text.size() && text[at] == '@') ++at;
  text.erase(0, at);
  if (text.empty()) return std::nullopt;
  return text;
}

// The camelCase key wins; the snake_case one is looked at only when the first is absent. Anything
// but a true boolean means not paused.
bool trigger_paused_flag(const system::ExtraKeys& extra) {
  const Json* value = extra.find("triggerPaused");
  if (!value) value = extra.find("trigger_paused");
  return value && value->is_boolean() && value->get<bool>();
}

// Local time with its offset. For "2026-12-01T09:00:00+0900", 24 characters long, the colon goes
// in at position 22 and the end reads "+09:00". If strftime wrote nothing, the text is empty and
// the size check skips the insert.
std::string local_rfc3339_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[40];
  std::size_t written = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string text(buffer, written);
  // strftime writes +0900; RFC 3339 wants +09:00.
  if (text.size() >= 5) text.insert(text.size() - 2, ":");
  return text;
}

// The characters a vault key may hold. In the second pass of scan_vault_keys the first character
// outside this set ends the key.
bool key_char(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' ||
         ch == '_';
}
// Keeps out runs of digits and punctuation: "2024-01" passes key_char throughout but has no
// letter, so it is not taken for a key.
bool has_letter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); });
}

// Gathers vault key names in two passes, first the closed {{VAULT:...}} placeholders, then the
// open forms where the key runs until a character that cannot belong to one. The set is shared
// between calls, so a key used in several texts is listed once.
void scan_vault_keys(std::string_view text, std::set<std::string>& keys) {
  std::size_t at = 0;
  while ((at = text.find("{{VAULT:", at)) != std::string_view::npos) {
    // 8 is the length of "{{VAULT:", so start is the first character of the key.
    const std::size_t start = at + 8;
    const std::size_t end = text.find("}}", start);
    // With no "}}" after this point, no later placeholder can be closed either, so the pass ends.
    if (end == std::string_view::npos) break;
    std::string_view key = system::trim(text.substr(start, end - start));
    // In this pass spaces around the key are trimmed, and the whole rest must be key characters.
    // REDACTED_SECRET is a marker for a removed value and not a key the user has to supply.
    if (key.size() >= 2 && key.size() <= 80 && std::all_of(key.begin(), key.end(), key_char) && has_letter(key) &&
        key != "REDACTED_SECRET")
      keys.insert(std::string(key));
    at = end + 2;
  }
  // The search is case-sensitive, so "vault:" does not match the upper-case placeholders handled
  // above. For vault_get("api-key") the key starts after the quote and stops at the closing one,
  // giving "api-key".
  for (std::string_view pattern : {std::string_view("vault_get(\""), std::string_view("vault_get('"),
                                   std::string_view("vault:")}) {
    std::size_t from = 0;
    while ((from = text.find(pattern, from)) != std::string_view::npos) {
      std::size_t start = from + pattern.size();
      std::size_t end = start;
      while (end < text.size() && key_char(text[end])) ++end;
      std::string_view key = text.substr(start, end - start);
      if (key.size() >= 2 && key.size() <= 80 && has_letter(key)) keys.insert(std::string(key));
      // Goes on right behind the pattern even when no key followed, so each turn moves forward and
      // the loop ends.
      from = start;
    }
  }
}

// Must run once the sections are filled: it reads the template, not the project, so a key is
// listed only if a text that uses it was exported. The set gives a sorted list without repeats,
// and the second field stays blank. A new text field that may name a key needs a scan here.
std::vector<TemplateVaultKey> collect_vault_keys(const SystemTemplate& t) {
  std::set<std::string> keys;
  auto scan = [&](const std::optional<std::string>& text) {
    if (text) scan_vault_keys(*text, keys);
  };
  for (const auto& wf : t.workflows) {
    for (const auto& step : wf.steps) {
      scan(step.command);
      scan(step.prompt);
      scan(step.unless);
    }
    if (wf.trigger) scan(wf.trigger->probe);
  }
  for (const auto& b : t.bots) {
    scan_vault_keys(b.role, keys);
    if (b.watch) scan(b.watch->probe);
  }
  for (const auto& doc : t.docs) scan_vault_keys(doc.content, keys);
  if (t.instructions) {
    scan(t.instructions->claude_md);
    scan(t.instructions->agents_md);
    scan(t.instructions->memory_md);
    for (const auto& prd : t.instructions->prds) scan_vault_keys(prd.content, keys);
  }
  std::vector<TemplateVaultKey> out;
  for (const auto& key : keys) out.push_back({key, ""});
  return out;
}

// There are two layers to unwrap: parsing can fail, and a successful parse can hold no watch. Both
// give none, so a bot with an unreadable watch is still exported, just without it.
std::optional<bot::BotWatch> watch_of(const bot::Bot& b) {
  if (!b.watch) return std::nullopt;
  auto read = bot::parse_bot_watch(*b.watch);
  if (!read || !*read) return std::nullopt;
  return std::move(**read);
}

// True for six or more hex digits and nothing else: "a1b2c3" passes, "beta" does not.
// hq_project_names uses it on the part after a key's last dash.
bool hex_tail(std::string_view text) {
  return text.size() >= 6 && std::all_of(text.begin(), text.end(), [](char ch) {
           return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
         });
}

// What the section writers share. It holds references and a view only, so the objects behind it
// must outlive it, as the locals of export_project_template do. The one context carries the
// redaction totals across sections.
struct Section {
  NeutralizeContext& c;
  const fs::path& data;
  const fs::path& hub;
  std::string_view key;
  const std::map<std::int64_t, std::string>& workflow_names;
};

// Copies each definition field by field and leaves the id behind. The trigger, paused flag and
// notify names live in the definition's extras, so they are lifted into fields of their own before
// neutral_extras drops those keys.
void export_workflows(Section& s, const std::vector<workflow::Workflow>& definitions, SystemTemplate& t) {
  for (const auto& def : definitions) {
    TemplateWorkflow wf;
    wf.name = def.name;
    wf.folder = def.folder;
    wf.steps = def.steps;
    for (auto& step : wf.steps) {
      if (step.command) step.command = neutralize_text(s.c, *step.command);
      if (step.prompt) step.prompt = neutralize_text(s.c, *step.prompt);
      if (step.unless) step.unless = neutralize_text(s.c, *step.unless);
      // Rebuilt in a second container instead of edited while being walked. Unlike the extras of
      // the workflow itself, step extras keep every key.
      system::ExtraKeys extras;
      for (const auto& [k, v] : step.extra) {
        Json copy = v;
        neutralize_json_value(s.c, copy);
        extras.set(k, std::move(copy));
      }
      step.extra = std::move(extras);
    }
    wf.routine = def.routine;
    wf.pin_time = def.pin_time;
    wf.suggests = def.suggests;
    wf.retries = def.retries;
    // A workflow without a usable trigger leaves the field unset.
    if (auto trigger = bot::workflow_trigger(def)) {
      neutralize_bot_watch(s.c, *trigger);
      wf.trigger = std::move(*trigger);
    }
    wf.trigger_paused = trigger_paused_flag(def.extra);
    wf.notify = notify_text(def.extra, "notify");
    wf.on_fail = notify_text(def.extra, "onFail");
    wf.extra = neutral_extras(s.c, def.extra);
    t.workflows.push_back(std::move(wf));
  }
}

// Takes the already filtered list, so the rules on commanders and shared bots sit in
// bots_for_template. An unset everywhere flag is written as false.
void export_bots(Section& s, bool shared_wanted, SystemTemplate& t) {
  for (const auto& b : bots_for_template(s.data, s.key, shared_wanted)) {
    TemplateBot tb;
    tb.name = b.name;
    tb.engine = b.engine;
    tb.role = neutralize_text(s.c, b.role);
    tb.everywhere = b.everywhere.value_or(false);
    tb.autonomous = b.autonomous;
    tb.muted = b.muted;
    tb.idle = b.idle;
    if (auto watch = watch_of(b)) {
      // The watch holds a workflow id that is valid only in this project, so the matching name is
      // recorded beside it. An id that no longer has a workflow leaves the name unset.
      if (watch->workflow) {
        auto found = s.workflow_names.find(static_cast<std::int64_t>(*watch->workflow));
        if (found != s.workflow_names.end()) tb.watch_workflow_name = found->second;
      }
      neutralize_bot_watch(s.c, *watch);
      tb.watch = std::move(*watch);
    }
    tb.extra = neutral_extras(s.c, b.extra);
    t.bots.push_back(std::move(tb));
  }
}

// Channels whose name starts with "@" are left out. Sorting makes the result independent of the
// order in which the store lists them.
std::vector<std::string> shared_channels(const fs::path& hub) {
  std::vector<std::string> names;
  for (auto& name : project::list_channels(hub))
    if (!name.starts_with('@')) names.push_back(std::move(name));
  std::sort(names.begin(), names.end());
  return names;
}

// Serves both the export and the count shown before it. A doc whose text cannot be read is counted
// here but skipped by export_docs, so the count is an upper bound.
std::vector<hub::DocEntry> exported_docs(const fs::path& hub) {
  std::vector<hub::DocEntry> docs;
  for (auto& doc : hub::read_docs_folder(hub))
    if (doc.name != kArchitectureMap) docs.push_back(std::move(doc));
  std::sort(docs.begin(), docs.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return docs;
}

void export_docs(Section& s, SystemTemplate& t) {
  for (const auto& entry : exported_docs(s.hub)) {
    auto text = hub::read_doc(s.hub, entry.name);
    if (!text) continue;
    TemplateDoc doc;
    doc.name = entry.name;
    // A doc placed under the architecture map becomes a top-level doc, since its parent does not
    // travel with it.
    if (auto meta = bot::doc_meta(s.hub, s.data, s.key, entry.name); meta && meta->parent &&
                                                                     *meta->parent != kArchitectureMap)
      doc.parent = meta->parent;
    doc.pinned = entry.pinned;
    doc.content = neutralize_text(s.c, *text);
    t.docs.push_back(std::move(doc));
  }
}

// Reads from the project's own folder, not from the hub, so a project without an existing folder
// gets no section. The section is also left unset when no instruction file and no PRD was found.
void export_instructions(Section& s, const std::optional<fs::path>& project, SystemTemplate& t) {
  if (!is_folder(project)) return;
  TemplateInstructions ins;
  auto read = [&](std::string_view file) -> std::optional<std::string> {
    auto text = read_project_text(*project, *project / file);
    if (!text) return std::nullopt;
    return neutralize_text(s.c, *text);
  };
  ins.claude_md = read("CLAUDE.md");
  ins.agents_md = read("AGENTS.md");
  ins.memory_md = read("MEMORY.md");
  for (auto& [slug, content] : list_prd_files(*project)) ins.prds.push_back({slug, neutralize_text(s.c, content)});
  if (ins.claude_md || ins.agents_md || ins.memory_md || !ins.prds.empty()) t.instructions = std::move(ins);
}

// Decides which issues travel, for the export and for the count alike; any other status stays
// behind.
bool open_status(std::string_view status) { return status == "todo" || status == "waiting"; }

// Sorted by id so that the order of the issues survives, although the ids themselves are not
// written.
void export_issues(Section& s, SystemTemplate& t) {
  auto issues = hub::read_issue_records(s.hub);
  std::sort(issues.begin(), issues.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  for (const auto& issue : issues) {
    if (!open_status(issue.status)) continue;
    TemplateIssue ti;
    ti.title = neutralize_text(s.c, issue.title);
    ti.body = neutralize_text(s.c, issue.body);
    ti.status = issue.status;
    ti.labels = issue.labels.value_or(std::vector<std::string>{});
    t.issues.push_back(std::move(ti));
  }
}

// Unlike most sections this one is written whenever it is switched on, even if the project never
// changed a setting.
void export_settings(Section& s, SystemTemplate& t) {
  TemplateSettings set;
  set.defaults = agent::read_agent_defaults(s.hub);
  set.finish = project::read_finish_mode(s.hub);
  set.pass_wait = project::read_pass_wait(s.hub);
  set.stack_depth = project::read_stack_depth(s.hub);
  // A target of 0 stands for no boost and leaves the field unset, so the template says nothing
  // about it.
  const std::uint64_t boost = project::read_memory_boost(s.hub, 0).target;
  if (boost != 0) set.boost_target = boost;
  t.settings = std::move(set);
}

// The sidebar layout covers all projects. A group that names no project belongs to none of them
// and is dropped like the groups of other projects.
std::vector<project::SidebarGroup> project_groups(const project::SidebarLayout& layout, std::string_view key) {
  std::vector<project::SidebarGroup> out;
  for (auto& group : project::read_groups(layout))
    if (group.project && *group.project == key) out.push_back(std::move(group));
  return out;
}

// Writes the project's sidebar groups and what lies in them. Membership rows look like
// "d|shop-a1b2c3|Ops Playbook": a one-letter kind, the project key and the target. Rows that do
// not fit, belong to another project or point to something not exported are passed over, and the
// section stays unset when nothing is left.
void export_folders(Section& s, SystemTemplate& t) {
  const project::SidebarLayout layout = project::read_sidebar(s.data);
  TemplateFolders folders;
  for (const auto& group : project_groups(layout, s.key)) folders.groups.push_back({group.name, group.collapsed});
  for (const auto& [row, folder_id] : project::read_membership(layout)) {
    const std::size_t first = row.find('|');
    if (first == std::string::npos) continue;
    const std::size_t second = row.find('|', first + 1);
    // The first bar must stand at position 1, so the kind is exactly one character and row[0]
    // below is enough to tell it.
    if (second == std::string::npos || first != 1) continue;
    if (std::string_view(row).substr(first + 1, second - first - 1) != s.key) continue;
    // Only the first two bars separate fields, so a target that contains a bar stays whole. In the
    // example above they are at 1 and 13, and the target starts at 14.
    const std::string target = row.substr(second + 1);
    const std::size_t bar = folder_id.find('|');
    // A folder id may carry a project key before its own bar. One from another project is skipped;
    // an id without a bar is taken whole.
    if (bar != std::string::npos && std::string_view(folder_id).substr(0, bar) != s.key) continue;
    TemplateFolderEntry entry;
    entry.folder = bar == std::string::npos ? folder_id : folder_id.substr(bar + 1);
    switch (row[0]) {
      case 'c':
        // The same rule as in shared_channels, so no entry refers to a channel the template leaves
        // out.
        if (target.starts_with('@')) continue;
        entry.kind = "channel";
        entry.target = target;
        break;
      case 'f': {
        auto id = project::parse_sidebar_id(target);
        if (!id) continue;
        // Rows hold the workflow's id. A row left over from a deleted workflow finds no name and
        // is dropped.
        auto found = s.workflow_names.find(*id);
        if (found == s.workflow_names.end()) continue;
        entry.kind = "workflow";
        entry.target = found->second;
        break;
      }
      case 'd':
        if (target == kArchitectureMap) continue;
        entry.kind = "doc";
        entry.target = target;
        break;
      default:
        continue;
    }
    folders.entries.push_back(std::move(entry));
  }
  // A fixed order by folder, kind and target, so the result does not depend on how the layout
  // stores its rows.
  std::sort(folders.entries.begin(), folders.entries.end(), [](const auto& a, const auto& b) {
    return std::tie(a.folder, a.kind, a.target) < std::tie(b.folder, b.kind, b.target);
  });
  if (!folders.groups.empty() || !folders.entries.empty()) t.folders = std::move(folders);
}

// Does nothing for a project that belongs to no HQ. Memos are added only on request, and they are
// read for the data folder as a whole, not for this project.
void export_hq(Section& s, bool with_memos, SystemTemplate& t) {
  auto hq = bot::hq_of_project(s.data, s.key);
  if (!hq) return;
  TemplateHq th;
  th.name = neutralize_text(s.c, hq->name);
  th.purpose = neutralize_text(s.c, hq->purpose);
  for (const auto& name : hq_project_names(s.data, hq->projects)) {
    std::string neutral = neutralize_text(s.c, name);
    // Neutralizing can leave a name blank, and a blank name could not be matched to a project
    // later.
    if (!system::trim(neutral).empty()) th.projects.push_back(std::move(neutral));
  }
  if (with_memos)
    for (const auto& memo : bot::read_hq_memos(s.data)) th.memos.push_back(neutralize_text(s.c, memo.text));
  // The commander's name is kept even if no such bot is found; role and engine are added only when
  // it is. They are stored here because bots marked as king or tied to an HQ are kept out of the
  // bots section.
  if (!hq->commander.empty()) {
    th.commander_name = hq->commander;
    if (auto location = bot::project_bots_location(s.data, s.key))
      if (auto commander = bot::find_bot(*location, hq->commander)) {
        th.commander_role = neutralize_text(s.c, commander->role);
        th.commander_engine = commander->engine;
      }
  }
  t.hq = std::move(th);
}

// Takes only the topics, never the deals themselves. The CRM store belongs to the data folder, so
// topics from other projects' deals are included. Topics that become equal once neutralized are
// merged by the set, which also sorts them.
void export_crm(Section& s, SystemTemplate& t) {
  std::set<std::string> topics;
  for (const auto& deal : crm::read_crm_store(crm::crm_file(s.data), false).deals)
    if (deal.topic && !system::trim(*deal.topic).empty()) topics.insert(neutralize_text(s.c, *deal.topic));
  if (topics.empty()) return;
  TemplateCrm crm;
  crm.topics.assign(topics.begin(), topics.end());
  t.crm = std::move(crm);
}

// A workflows folder that cannot be resolved counts as having no workflows and does not stop the
// export.
std::vector<workflow::Workflow> project_workflows(const fs::path& data, std::string_view key) {
  auto dir = workflow::workflows_dir_in(data, key);
  if (!dir) return {};
  return workflow::list_workflows(*dir);
}

// A value that is not a boolean, such as "yes" or 1, is treated like a missing key and gives the
// fallback.
bool section_switch(const Json& sections, std::string_view key, bool fallback) {
  auto it = sections.find(key);
  return it != sections.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// An empty text is returned as it is; trimming and falling back to a default are left to the
// export.
std::optional<std::string> text_option(const Json& options, std::string_view key) {
  auto it = options.find(key);
  if (it == options.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Never fails: values of the wrong type are treated as missing. Without a sections object the
// switches keep the defaults of ExportSections; with one, a missing key means on, except for
// "crm".
ExportOptions export_options_from_json(const Json* options) {
  ExportOptions out;
  if (!options || !options->is_object()) return out;
  out.name = text_option(*options, "name");
  out.description = text_option(*options, "description");
  out.author = text_option(*options, "author");
  // Elements that are not text are skipped; blank tags are kept here and dropped when the metadata
  // is filled.
  if (auto tags = options->find("tags"); tags != options->end() && tags->is_array())
    for (const auto& tag : *tags)
      if (tag.is_string()) out.tags.push_back(tag.get<std::string>());
  if (auto sections = options->find("sections"); sections != options->end() && sections->is_object()) {
    ExportSections& sw = out.sections;
    sw.workflows = section_switch(*sections, "workflows", true);
    sw.bots = section_switch(*sections, "bots", true);
    sw.channels = section_switch(*sections, "channels", true);
    sw.docs = section_switch(*sections, "docs", true);
    sw.instructions = section_switch(*sections, "instructions", true);
    sw.issues = section_switch(*sections, "issues", true);
    sw.settings = section_switch(*sections, "settings", true);
    sw.folders = section_switch(*sections, "folders", true);
    sw.hq = section_switch(*sections, "hq", true);
    sw.crm = section_switch(*sections, "crm", false);
  }
  out.include_shared_bots = section_switch(*options, "includeSharedBots", false);
  out.include_hq_memos = section_switch(*options, "includeHqMemos", false);
  return out;
}

// Counts are taken from the finished template, so they show what was really written, while the two
// totals come from the neutralizing context.
Json export_summary_json(const ExportedTemplate& exported) {
  Json out = Json::object();
  out["id"] = exported.tmpl.meta.id;
  out["name"] = exported.tmpl.meta.name;
  out["counts"] = template_counts(exported.tmpl);
  out["redactedSecrets"] = exported.redacted_secrets;
  out["normalizedPaths"] = exported.normalized_paths;
  out["shellCommandCount"] = count_shell_commands(exported.tmpl);
  return out;
}

// Tries the name file in the hub, then the last part of the recorded folder, then the key itself,
// so the result is empty only if the key is.
std::string project_display_name(const fs::path& hub, std::string_view project_key) {
  if (auto named = hub::read_hub_name_file(hub)) {
    std::string_view trimmed = system::trim(*named);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (auto folder = recorded_folder(hub)) {
    // A normalized path keeps its trailing slash and then has an empty filename: for "/work/shop/"
    // the parent is "/work/shop", whose filename gives "shop".
    const fs::path last = folder->lexically_normal().filename().empty()
                              ? folder->lexically_normal().parent_path().filename()
                              : folder->lexically_normal().filename();
    const std::string name = last.string();
    if (!name.empty() && name != "." && name != ".." && name != "/" && system::is_valid_utf8(name) &&
        !system::trim(name).empty())
      return std::string(system::trim(name));
  }
  return std::string(project_key);
}

// Turns keys into readable names in the order of the keys. Listed hubs give their name directly;
// others are looked up on disk, and keys without a hub folder are skipped. Two projects with the
// same name appear once.
std::vector<std::string> hq_project_names(const fs::path& data, const std::vector<std::string>& keys) {
  std::map<std::string, std::string> listed;
  for (const auto& entry : hub::list_project_hubs(data)) listed.emplace(entry.folder, entry.name);
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (const auto& key : keys) {
    std::string name;
    if (auto found = listed.find(key); found != listed.end()) {
      name = found->second;
    } else {
      auto hub = hub::project_hub_dir(data, key);
      std::error_code ec;
      if (!hub || !fs::is_directory(*hub, ec)) continue;
      name = project_display_name(*hub, key);
      const std::size_t dash = name.rfind('-');
      // Applies only when no better name than the key was found: "shop-a1b2c3" is cut at its last
      // dash to "shop", while "shop-beta" stays whole because its tail is not hex.
      if (name == key && dash != std::string::npos && hex_tail(std::string_view(name).substr(dash + 1)))
        name.erase(dash);
    }
    std::string trimmed(system::trim(name));
    if (trimmed.empty() || !taken.insert(trimmed).second) continue;
    out.push_back(std::move(trimmed));
  }
  return out;
}

// The one place that decides which bots travel. Commanders go first: a bot is out if king is true
// or hq holds text. A shared bot needs the caller's consent and must also apply to this project.
std::vector<bot::Bot> bots_for_template(const fs::path& data, std::string_view project_key, bool shared_wanted) {
  auto location = bot::project_bots_location(data, project_key);
  if (!location) return {};
  std::vector<bot::Bot> out;
  for (auto& b : bot::list_bots(*location)) {
    if (const Json* king = b.extra.find("king"); king && king->is_boolean() && king->get<bool>()) continue;
    if (const Json* hq = b.extra.find("hq"); hq && hq->is_string()) continue;
    if (b.shared()) {
      if (!shared_wanted) continue;
      auto names = [&](const std::optional<std::vector<std::string>>& list) {
        return list && std::find(list->begin(), list->end(), project_key) != list->end();
      };
      // No projects list means the bot serves all projects; a list must contain this one. The
      // except list is checked afterwards and wins, so a project named in both is left out.
      if (b.projects && !names(b.projects)) continue;
      if (names(b.except)) continue;
    }
    out.push_back(std::move(b));
  }
  return out;
}

// Gives pairs of file stem and text, sorted by stem. Only files directly in docs/prd are read, and
// the extension may be in any case, so "Login.MD" gives "Login".
std::vector<std::pair<std::string, std::string>> list_prd_files(const fs::path& project) {
  std::vector<std::pair<std::string, std::string>> out;
  const fs::path folder = project / "docs" / "prd";
  if (!check_project_path(project, folder, true)) return out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // A missing folder sets the error code at once and the list stays empty; an error halfway ends
  // the loop with the files read so far.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    std::string ext = system::to_lower_ascii(path.extension().string());
    if (ext != ".md") continue;
    const std::string stem = path.stem().string();
    if (!system::is_valid_utf8(stem)) continue;
    auto text = read_project_text(project, path);
    if (!text) continue;
    out.emplace_back(stem, std::move(*text));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Answers what an export would contain, without building a template or reading doc texts. Shared
// bots are counted as if their switch were off, which is its default, so switching it on can raise
// the number.
std::expected<Json, std::string> inspect_project_for_export(const fs::path& data, std::string_view project_key) {
  auto hub = hub::project_hub_dir(data, project_key);
  if (!hub) return std::unexpected(hub.error());
  std::error_code ec;
  if (!fs::is_directory(*hub, ec)) return std::unexpected(project_not_found());
  const auto project = recorded_folder(*hub);
  const bool has_folder = is_folder(project);
  Json counts = Json::object();
  counts["workflows"] = project_workflows(data, project_key).size();
  counts["bots"] = bots_for_template(data, project_key, false).size();
  counts["channels"] = shared_channels(*hub).size();
  counts["docs"] = exported_docs(*hub).size();
  std::uint64_t instructions = 0;
  if (has_folder)
    for (std::string_view file : {"CLAUDE.md", "AGENTS.md", "MEMORY.md"})
      if (fs::is_regular_file(fs::symlink_status(*project / file, ec))) ++instructions;
  counts["instructions"] = instructions;
  counts["prds"] = has_folder ? list_prd_files(*project).size() : 0;
  std::uint64_t issues = 0;
  for (const auto& issue : hub::read_issue_records(*hub))
    if (open_status(issue.status)) ++issues;
  counts["issues"] = issues;
  counts["settings"] = true;
  counts["folders"] = project_groups(project::read_sidebar(data), project_key).size();
  const auto hq = bot::hq_of_project(data, project_key);
  counts["hq"] = hq.has_value();
  // These are deals of the whole data folder, whereas export_crm writes distinct topics, so the
  // two numbers need not match.
  counts["crmDeals"] = crm::read_crm_store(crm::crm_file(data), false).deals.size();
  // Keys are found only by scanning a finished template, so there is nothing to count yet.
  counts["vaultKeys"] = 0;

  Json out = Json::object();
  out["projectKey"] = project_key;
  out["projectName"] = project_display_name(*hub, project_key);
  out["hasFolder"] = has_folder;
  out["counts"] = std::move(counts);
  out["hqName"] = hq ? Json(hq->name) : Json(nullptr);
  // The list of names is added only when it has entries, while hqName is present either way and
  // null without an HQ.
  if (hq) {
    auto names = hq_project_names(data, hq->projects);
    if (!names.empty()) out["hqProjects"] = names;
  }
  return out;
}

// Reads the project and changes nothing in it. It fails only when the hub cannot be resolved or is
// not a folder; past that point, unreadable items are left out by the section writers.
std::expected<ExportedTemplate, std::string> export_project_template(const fs::path& data,
                                                                     std::string_view project_key,
                                                                     const ExportOptions& options) {
  auto hub = hub::project_hub_dir(data, project_key);
  if (!hub) return std::unexpected(hub.error());
  std::error_code ec;
  if (!fs::is_directory(*hub, ec)) return std::unexpected(project_not_found());
  const std::string display = project_display_name(*hub, project_key);
  const auto project = recorded_folder(*hub);
  // Made once and before the first section, because it is passed to every writer and its totals
  // are reported at the end.
  NeutralizeContext context = make_neutralize_context(project, system::home_dir());

  // A missing or blank name falls back to the display name: "Shop" becomes "Shop System".
  std::string name = options.name ? std::string(system::trim(*options.name)) : std::string();
  if (name.empty()) name = display + " System";

  // Loaded even when the workflows section is off, since bots and folder entries still need the
  // names behind the ids.
  const auto definitions = project_workflows(data, project_key);
  std::map<std::int64_t, std::string> workflow_names;
  for (const auto& def : definitions) workflow_names.emplace(def.id, def.name);

  SystemTemplate t;
  Section s{context, data, *hub, project_key, workflow_names};
  const ExportSections& on = options.sections;
  if (on.workflows) export_workflows(s, definitions, t);
  if (on.bots) export_bots(s, options.include_shared_bots, t);
  if (on.channels)
    for (auto& channel : shared_channels(*hub)) t.channels.push_back({std::move(channel), std::nullopt});
  if (on.docs) export_docs(s, t);
  if (on.instructions) export_instructions(s, project, t);
  if (on.issues) export_issues(s, t);
  if (on.settings) export_settings(s, t);
  if (on.folders) export_folders(s, t);
  if (on.hq) export_hq(s, options.include_hq_memos, t);
  if (on.crm) export_crm(s, t);
  // Comes after the last section, as it scans what those wrote.
  t.vault_keys = collect_vault_keys(t);

  // The id is derived from the final name, so the fallback above has to be settled first.
  t.meta.id = template_slug(name);
  t.meta.name = name;
  t.meta.description = options.description ? std::string(system::trim(*options.description)) : "";
  t.meta.author = options.author ? std::string(system::trim(*options.author)) : "";
  for (const auto& tag : options.tags) {
    std::string_view trimmed = system::trim(tag);
    if (!trimmed.empty()) t.meta.tags.emplace_back(trimmed);
  }
  t.meta.language = system::resolve_language(data).code;
  t.meta.created_at = local_rfc3339_now();
  t.meta.brindlemor_version = "0.1.0";
  t.format = 2;
  t.kind = "system-template";

  // Logged before the return, which moves the template away and would leave nothing to count.
  system::log_line("template",
                   fmt::format("exported system template '{}' from {}: {} workflow(s), {} bot(s), {} channel(s), "
                               "{} doc(s), {} issue(s), {} secret(s) redacted, {} path(s) normalized",
                               name, project_key, t.workflows.size(), t.bots.size(), t.channels.size(),
                               t.docs.size(), t.issues.size(), context.secrets_redacted, context.paths_normalized));
  return ExportedTemplate{std::move(t), context.secrets_redacted, context.paths_normalized};
}

}  // namespace bm::templates
