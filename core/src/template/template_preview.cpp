/*
 * Turns a parsed template into a preview: what it holds, plus a list of warnings in the interface
 * language. preview_template first copies names and counts, then resolves the project to a Target,
 * and the warning steps compare the template with what that hub, its bots and the project folder
 * hold now. Each step adds its text to the same warnings list, so the order of the steps is the
 * order the reader sees. template_preview_json then writes the finished record out under camelCase
 * keys.
 */
#include "template/template_preview.h"

#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>
#include <string>
#include <sys/stat.h>

#include <set>
#include <utility>
#include <vector>

#include "agent/engine_defaults.h"
#include "bot/bot_folders.h"
#include "bot/hq/hq_records.h"
#include "hub/hub_folders.h"
#include "mission/setup/add_project.h"
#include "project/project_tuning.h"
#include "system/korean_particles.h"
#include "system/language.h"
#include "system/text.h"
#include "template/template_library.h"
#include "template/template_text.h"
#include "workflow/scheduled.h"

namespace bm::templates {
namespace fs = std::filesystem;
using mission::pick_text;

namespace {

bool korean() { return system::ui_is_korean(); }

// stat follows links, so a link to a regular file counts. A folder, a missing path or a failed
// stat all read as false, without an exception.
bool regular_file_at(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string two(std::int64_t n) { return fmt::format("{:02}", n); }

// How a schedule reads in a warning; none for what cannot run or be described.
std::optional<std::string> schedule_text(const workflow::Routine& r) {
  // Validity comes first, so a routine that cannot run gives no text, and the caller then leaves
  // has_schedules unset. A kind that matches below but lacks one of its fields falls through to
  // the last return.
  if (r.kind == "none" || !workflow::schedule_is_valid(r)) return std::nullopt;
  // Both tables start at Sunday while stored weekdays count from 1, so day 1 is "Sun" and day 7 is
  // "Sat".
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kDaysKo[] = {"일", "월", "화", "수", "목", "금", "토"};
  if (r.kind == "daily" && r.hour && r.minute)
    return fmt::format("{}{}:{}", korean() ? "매일 " : "daily ", two(*r.hour), two(*r.minute));
  if (r.kind == "weekly" && r.weekdays && r.hour && r.minute) {
    std::vector<std::string> days;
    // Days outside 1 to 7 are dropped, because day - 1 would index outside the tables.
    for (auto day : *r.weekdays)
      if (day >= 1 && day <= 7) days.push_back(korean() ? kDaysKo[day - 1] : kDays[day - 1]);
    // Weekdays 2 and 4 at hour 9, minute 5 read "Mon, Wed 09:05".
    return fmt::format("{} {}:{}", fmt::join(days, ", "), two(*r.hour), two(*r.minute));
  }
  if (r.kind == "every" && r.minutes) {
    std::string text = korean() ? fmt::format("{}분마다", *r.minutes) : fmt::format("every {} min", *r.minutes);
    // The hour range is shown only when both ends are set: 30 minutes from 9 to 18 reads "every 30
    // min (09:00–18:00)", and with one end missing just "every 30 min".
    if (r.from && r.to) text += fmt::format(" ({}:00\u2013{}:00)", two(*r.from), two(*r.to));
    return text;
  }
  return std::nullopt;
}

// One comma-separated line saying what a watch listens to, shared by the workflow trigger and bot
// watch warnings. Named sources come first, the probe after them.
std::string watch_labels(const bot::BotWatch& watch) {
  std::vector<std::string> labels;
  bool probe_source = false;
  for (const auto& source : watch.sources) {
    std::string label(system::trim(source));
    if (label.empty()) continue;
    // A "probe" source is only remembered here, so that it does not appear a second time beside
    // the entry made from the probe's own text below.
    if (system::to_lower_ascii(label) == "probe") {
      probe_source = true;
      continue;
    }
    labels.push_back(label);
  }
  // A probe text is listed even when no source names it, cut to 60 characters to keep the warning
  // short. Without a text, a "probe" source still leaves the bare word.
  std::string probe = watch.probe ? std::string(system::trim(*watch.probe)) : "";
  if (!probe.empty())
    labels.push_back("probe: " + std::string(system::utf8_first_chars(probe, 60)));
  else if (probe_source)
    labels.push_back("probe");
  // Reached with an empty list only when every source was blank and there is no probe, so the
  // areas derived from the watch stand in.
  if (labels.empty()) labels = bot::known_hub_areas(watch);
  return fmt::format("{}", fmt::join(labels, ", "));
}

// The places the template is compared with. Both stay empty without a project or when its hub is
// not found; project also stays empty when the hub's folder record is unreadable or has no path.
// So project is set only if hub is.
struct Target {
  std::optional<fs::path> hub;
  std::optional<fs::path> project;
};

// Foretells the name each template bot would get and warns where it differs from the one written.
// Bots are taken in template order, since a name given to one is no longer free for the next.
void rename_warnings(const fs::path& data, const std::optional<std::string>& project, const Target& target,
                     const SystemTemplate& t, std::vector<std::string>& warnings) {
  if (t.bots.empty()) return;
  // A project that does not exist yet is looked up under a made-up folder name, so the same name
  // checks can run for it. If no location comes back, there are no rename warnings.
  auto location = bot::project_bots_location(data, project.value_or("~new-project-preview"));
  if (!location) return;
  const std::vector<bot::Bot> existing = bot::list_bots(*location);
  std::set<std::string> taken;
  for (const auto& tb : t.bots) {
    // Leading @ signs go, so "@@Scout" and "Scout" are one name; the message puts its own @ in
    // front.
    std::string name(system::trim(tb.name));
    while (name.starts_with('@')) name.erase(0, 1);
    if (!bot::is_valid_bot_name(name) || system::to_lower_ascii(name) == "king") continue;
    const std::string engine = normalize_engine(tb.engine);
    const std::string role = expand_path_placeholders(tb.role, target.project);
    // An existing bot with the same name (ASCII case ignored), role and engine counts as this very
    // bot, so no new name is sought. The template side is normalized and its path placeholders are
    // expanded first, otherwise equal bots would look different.
    bool kept = false;
    for (const auto& bot : existing)
      if (system::to_lower_ascii(bot.name) == system::to_lower_ascii(name) &&
          system::trim(bot.role) == system::trim(role) && bot.engine == engine)
        kept = true;
    if (kept) continue;
    // A name is free only if no earlier bot of this template took it, none at this location has
    // it, and bot_name_taken agrees for the bot's everywhere flag.
    auto is_free = [&](const std::string& candidate) {
      return !taken.contains(system::to_lower(candidate)) && !bot::find_bot(*location, candidate) &&
             !bot::bot_name_taken(*location, candidate, tb.everywhere);
    };
    std::optional<std::string> final_name;
    if (is_free(name)) final_name = name;
    // The base is cut to 28 characters to leave room for the number: the longest suffix, "-50",
    // brings it to 31.
    std::string base(system::utf8_first_chars(name, 28));
    // Numbers start at 2, so with "Scout" and "Scout-2" both taken the result is "Scout-3". If
    // everything up to 50 is taken, the bot is passed over without a warning.
    for (int n = 2; n <= 50 && !final_name; ++n)
      if (std::string candidate = fmt::format("{}-{}", base, n); is_free(candidate)) final_name = candidate;
    if (!final_name) continue;
    // Recorded even when the name is unchanged. Two template bots both called "Scout" then become
    // "Scout" and "Scout-2", although the project has neither.
    taken.insert(system::to_lower(*final_name));
    if (system::to_lower_ascii(*final_name) == system::to_lower_ascii(name)) continue;
    // The Korean sentence holds the open form "(으)로", which depends on the sound that ends the
    // name, so particles are settled after the names are filled in.
    warnings.push_back(
        korean() ? system::fix_korean_particles(fmt::format(
                       "@{0} 이름을 이미 쓰고 있어 @{1}(으)로 가져오고, 템플릿 안의 @{0} 언급도 함께 바꿉니다.", name,
                       *final_name))
                 : fmt::format("@{0} is already taken here, so it comes in as @{1} and every @{0} in the "
                               "template is changed to match.",
                               name, *final_name));
  }
}

// Labels of the settings where the project already holds a value other than the template's. A
// setting the project has not stored gives no label, as there is nothing there to preserve.
std::vector<std::string> differing_settings(const fs::path& hub, const TemplateSettings& set) {
  std::vector<std::string> labels;
  agent::ProjectAgentDefaults mine = agent::read_agent_defaults(hub);
  // The default agent conflicts only when both sides name one. Likewise an engine entry found only
  // in the template is no conflict; several differences still give a single label.
  bool defaults_differ = set.defaults.agent && mine.agent && *set.defaults.agent != *mine.agent;
  for (const auto& [engine, entry] : set.defaults.agents) {
    auto held = mine.agents.find(engine);
    if (held != mine.agents.end() && !(held->second == entry)) defaults_differ = true;
  }
  if (defaults_differ) labels.push_back(pick_text("에이전트 기본값", "agent defaults"));
  // Three conditions for each setting below: the template's value is one of the known ones, the
  // hub has a file for it, and the value read differs. Without the file check, a reader's value
  // for an unset project could pass for a choice the user made.
  if ((set.finish == "pr" || set.finish == "push" || set.finish == "merge") && regular_file_at(hub / "finish") &&
      project::read_finish_mode(hub) != set.finish)
    labels.push_back(pick_text("완료 방식", "finish mode"));
  if ((set.pass_wait == "5m" || set.pass_wait == "10m" || set.pass_wait == "30m" || set.pass_wait == "off") &&
      regular_file_at(hub / "pass-wait") && project::read_pass_wait(hub) != set.pass_wait)
    labels.push_back(pick_text("병합 대기", "merge wait"));
  // Only these four depths are compared, so a template depth of 3 gives no label whatever the
  // project holds.
  if ((set.stack_depth == 1 || set.stack_depth == 2 || set.stack_depth == 4 || set.stack_depth == 8) &&
      regular_file_at(hub / "stack-depth") && project::read_stack_depth(hub) != set.stack_depth)
    labels.push_back(pick_text("스택 깊이", "stack depth"));
  return labels;
}

// Starting from an array makes an empty list come out as [] rather than null.
Json texts(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& text : list) out.push_back(text);
  return out;
}

}  // namespace

// Fills the whole record in one pass. The content lists need only the template; without a project
// the steps that compare hub settings, instruction files and current HQ are skipped, while bot
// names and HQ members are still checked.
TemplatePreview preview_template(const fs::path& data, const std::optional<std::string>& project,
                                 const SystemTemplate& t) {
  TemplatePreview out;
  out.meta = t.meta;
  out.counts = template_counts(t);
  for (const auto& wf : t.workflows) out.workflow_names.push_back(wf.name);
  for (const auto& bot : t.bots) out.bot_names.push_back(bot.name);
  for (const auto& channel : t.channels) out.channel_names.push_back(channel.name);
  for (const auto& doc : t.docs) out.doc_names.push_back(doc.name);
  if (t.instructions)
    for (const auto& prd : t.instructions->prds) out.prd_slugs.push_back(prd.slug);
  if (t.folders)
    for (const auto& group : t.folders->groups) out.folder_names.push_back(group.name);
  if (t.hq) {
    out.hq_name = t.hq->name;
    out.hq_projects = t.hq->projects;
  }
  out.vault_keys = t.vault_keys;
  out.shell_command_count = count_shell_commands(t);

  Target target;
  if (project) {
    if (auto hub = hub::project_hub_dir(data, *project)) {
      target.hub = *hub;
      if (auto folder = hub::read_folder_json(*hub); folder && !folder->path.empty())
        target.project = fs::path(folder->path);
    }
  }
  auto& w = out.warnings;
  for (const auto& wf : t.workflows) {
    // The flag follows the description, so has_schedules is true exactly when at least one
    // schedule warning is listed.
    if (auto described = schedule_text(wf.routine)) {
      out.has_schedules = true;
      std::string name(system::trim(wf.name));
      w.push_back(korean() ? fmt::format("{} 예약 실행 ({}). 기본값은 수동 실행입니다.", name, *described)
                           : fmt::format("{} schedule ({}). Manual runs only by default.", name, *described));
    }
  }
  for (const auto& wf : t.workflows) {
    // A trigger that is already paused in the template raises neither the flag nor a warning.
    if (!wf.trigger || wf.trigger_paused) continue;
    out.has_triggers = true;
    std::string name(system::trim(wf.name));
    std::string labels = watch_labels(*wf.trigger);
    w.push_back(korean() ? fmt::format("{} 자동 트리거 ({}). 기본값은 일시정지 상태입니다.", name, labels)
                         : fmt::format("{} trigger ({}). Paused by default.", name, labels));
  }
  for (const auto& bot : t.bots) {
    // Bot watches share has_triggers with workflow triggers. The payload has no paused mark for
    // them, so each bot with a watch is listed.
    if (!bot.watch) continue;
    out.has_triggers = true;
    std::string name(system::trim(bot.name));
    std::string labels = watch_labels(*bot.watch);
    w.push_back(korean() ? fmt::format("@{} 봇 감시 ({}). 기본값은 일시정지 상태입니다.", name, labels)
                         : fmt::format("@{} bot watch ({}). Paused by default.", name, labels));
  }
  if (out.shell_command_count > 0)
    w.push_back(korean() ? fmt::format("셸 명령이 {}개 들어 있습니다. 신뢰하는 출처의 템플릿인지 확인한 뒤 적용하세요.",
                                       out.shell_command_count)
                         : fmt::format("Contains {} shell command(s). Review before applying templates from untrusted "
                                       "sources.",
                                       out.shell_command_count));
  if (!t.vault_keys.empty()) {
    std::vector<std::string> keys;
    // The text lists key names alone; the hints reach the reader through vault_keys.
    for (const auto& key : t.vault_keys) keys.push_back(key.key);
    w.push_back(pick_text("적용 후 정보(Vault)에 다음 키를 등록해야 합니다: ",
                          "After applying, configure these Vault keys in Info: ") +
                fmt::format("{}", fmt::join(keys, ", ")));
  }
  rename_warnings(data, project, target, t, w);
  if (target.project && t.instructions) {
    std::vector<std::string> present;
    // Pairs each file name with whether the template carries it. Only a file that is both carried
    // and present in the project folder is listed: a template with just CLAUDE.md says nothing
    // about an existing AGENTS.md.
    const std::pair<const char*, bool> files[] = {{"CLAUDE.md", t.instructions->claude_md.has_value()},
                                                  {"AGENTS.md", t.instructions->agents_md.has_value()},
                                                  {"MEMORY.md", t.instructions->memory_md.has_value()}};
    for (const auto& [file, carried] : files)
      if (carried && regular_file_at(*target.project / file)) present.push_back(file);
    if (!present.empty()) {
      std::string joined = fmt::format("{}", fmt::join(present, ", "));
      w.push_back(korean()
                      ? fmt::format("이미 있는 지침 파일({})은 덮어쓰지 않고 그대로 유지됩니다.", joined)
                      : fmt::format("Existing instruction file(s) ({}) will be preserved unless overwrite is enabled.",
                                    joined));
    }
  }
  if (target.hub && t.settings) {
    auto labels = differing_settings(*target.hub, *t.settings);
    if (!labels.empty()) {
      std::string joined = fmt::format("{}", fmt::join(labels, ", "));
      w.push_back(
          korean()
              ? fmt::format("이미 설정된 프로젝트 설정({})은 기본 적용 시 덮어쓰지 않고 그대로 유지됩니다.", joined)
              : fmt::format("Existing project settings ({}) will be preserved unless overwrite is enabled.", joined));
    }
  }
  // A missing HQ and one with a blank name both become an empty string. A non-empty hq_name
  // therefore proves that t.hq is set, which the later t.hq-> relies on.
  const std::string hq_name = t.hq ? std::string(system::trim(t.hq->name)) : "";
  // target.hub is only set when a project was given, so *project may be read here.
  if (target.hub && !hq_name.empty()) {
    if (auto current = bot::hq_of_project(data, *project);
        current && system::to_lower_ascii(current->name) != system::to_lower_ascii(hq_name))
      w.push_back(korean() ? fmt::format("이미 소속된 사령부({})는 기본 적용 시 '{}'로 바꾸지 않고 그대로 유지됩니다.",
                                         current->name, hq_name)
                           : fmt::format("Existing HQ ({}) will be preserved instead of switching to '{}' unless "
                                         "overwrite is enabled.",
                                         current->name, hq_name));
  }
  if (!hq_name.empty() && !t.hq->projects.empty()) {
    const auto hubs = hub::list_project_hubs(data);
    std::set<std::string> handled;
    std::vector<std::string> elsewhere;
    std::vector<std::string> missing;
    for (const auto& wanted : t.hq->projects) {
      std::string member(system::trim(wanted));
      // Blank members are skipped and repeats count once: "Web" and " web " are handled as a
      // single member.
      if (member.empty() || !handled.insert(system::to_lower(member)).second) continue;
      bool any = false;
      // Names need not be unique among local projects, so the loop runs through all of them, and
      // two projects of the same name can both be listed.
      for (const auto& local : hubs) {
        if (system::to_lower_ascii(system::trim(local.name)) != system::to_lower_ascii(member)) continue;
        // Set before the checks below, so that a member which is the target project itself, or has
        // no other HQ, is not reported as missing.
        any = true;
        // The target project's own HQ was dealt with in the step above and must not be reported
        // twice.
        if (project && local.folder == *project) continue;
        if (auto other = bot::hq_of_project(data, local.folder);
            other && system::to_lower_ascii(other->name) != system::to_lower_ascii(hq_name))
          elsewhere.push_back(fmt::format("{} ({})", local.name, other->name));
      }
      if (!any) missing.push_back(member);
    }
    if (!elsewhere.empty()) {
      std::string joined = fmt::format("{}", fmt::join(elsewhere, ", "));
      w.push_back(
          korean()
              ? fmt::format("다른 사령부에 소속된 프로젝트({})는 기본 적용 시 '{}' 사령부로 옮기지 않고 그대로 둡니다.",
                            joined, hq_name)
              : fmt::format("Local project(s) already in another HQ ({}) will not be moved to '{}' unless "
                            "overwrite is enabled.",
                            joined, hq_name));
    }
    if (!missing.empty()) {
      std::string joined = fmt::format("{}", fmt::join(missing, ", "));
      w.push_back(
          korean() ? fmt::format("사령부 '{}'에 포함된 프로젝트 중 로컬에 없는 항목은 건너뜁니다: {}", hq_name, joined)
                   : fmt::format("HQ '{}' member project(s) not found locally will be skipped: {}", hq_name, joined));
    }
  }
  return out;
}

Json template_preview_json(const TemplatePreview& p) {
  Json out = Json::object();
  Json meta = Json::object();
  meta["id"] = p.meta.id;
  meta["name"] = p.meta.name;
  meta["description"] = p.meta.description;
  meta["author"] = p.meta.author;
  meta["tags"] = texts(p.meta.tags);
  meta["language"] = p.meta.language;
  meta["createdAt"] = p.meta.created_at;
  meta["brindlemorVersion"] = p.meta.brindlemor_version;
  out["meta"] = std::move(meta);
  out["counts"] = p.counts;
  out["workflowNames"] = texts(p.workflow_names);
  out["botNames"] = texts(p.bot_names);
  out["channelNames"] = texts(p.channel_names);
  out["docNames"] = texts(p.doc_names);
  out["prdSlugs"] = texts(p.prd_slugs);
  out["folderNames"] = texts(p.folder_names);
  // Written as null when the template has no HQ, so the key is present either way.
  out["hqName"] = p.hq_name ? Json(*p.hq_name) : Json(nullptr);
  out["hqProjects"] = texts(p.hq_projects);
  Json keys = Json::array();
  for (const auto& key : p.vault_keys) keys.push_back(Json{{"key", key.key}, {"hint", key.hint}});
  out["vaultKeys"] = std::move(keys);
  out["shellCommandCount"] = p.shell_command_count;
  out["hasSchedules"] = p.has_schedules;
  out["hasTriggers"] = p.has_triggers;
  out["warnings"] = texts(p.warnings);
  return out;
}

}  // namespace bm::templates
