/*
 * Creates a mission from an agent's request, or adds the request to the mission its workflow run
 * already has. mission_create settles the target project first, then refuses what may not be
 * created, and writes to the store after those checks have passed. A new mission is created with
 * its goal, read back as JSON, filled in with titles, criteria, engine and order, and saved again.
 * After the save it may be started directly, is noted in the turn's file and is described in the
 * reply. The other public functions are the lookups and refusals this path uses, and they read
 * their session facts from the environment or the hub.
 */
#include "mission_tools/mission_create.h"

#include <algorithm>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>
#include <optional>

#include "agent/engine_fallback.h"
#include "agent/mission_agent.h"
#include "git/output.h"
#include "git/runner.h"
#include "hub/hub_folders.h"
#include "hub/hub_paths.h"
#include "mission/board/typed_request.h"
#include "mission/checks/criteria_vet.h"
#include "mission/hub_context.h"
#include "mission/launch/appless_start.h"
#include "mission/launch/create_mission.h"
#include "mission_tools/main_move.h"
#include "mission_tools/mission_card.h"
#include "store/criteria_store.h"
#include "store/store_mission_facts.h"
#include "store/store_missions.h"
#include "store/store_projects.h"
#include "store/store_scan.h"
#include "store/store_tickets.h"
#include "system/json_writer.h"
#include "system/language.h"
#include "system/latin_text.h"
#include "system/lenient_path.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/posix.h"
#include "system/text.h"
#include "system/tool_argument.h"

namespace bm::mcp {
namespace fs = std::filesystem;
namespace {

// The accepted engine names, for both the engine argument and ZOR_ENGINE. The comparison is exact,
// so other casing is not recognised.
constexpr std::string_view kEngines[] = {"claude", "codex", "antigravity", "grok", "muse"};

bool is_engine(std::string_view e) { return std::find(std::begin(kEngines), std::end(kEngines), e) != std::end(kEngines); }

// An unset variable and a blank one both come back as an empty string, so callers need a single
// test.
std::string env_trimmed(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(system::trim(v)) : std::string();
}

// A value of spaces alone becomes empty, so a blank goal is refused just like a missing one.
std::string trimmed_arg(const Json& arguments, std::string_view key) {
  auto v = string_arg(arguments, key);
  return v ? std::string(system::trim(*v)) : std::string();
}

// Judged by letters alone. One non-Latin letter is enough, even among Latin words, and a title
// with no ASCII letter, such as "2024", passes too; "Fix login" does not. The answer has a meaning
// only when the app's language is not English, which apply_display_title checks first.
bool in_app_language(std::string_view title) { return system::has_non_latin_letter(title) || !system::has_ascii_letter(title); }

std::string main_checkout_branch(const fs::path& project) {
  git::GitOutput out = git::run_git({"symbolic-ref", "--quiet", "--short", "HEAD"}, project);
  // symbolic-ref fails when HEAD is detached, as it then names no branch; "main" stands in for it
  // so that the later check still has a name to look for.
  if (!out.ok) return "main";
  std::string branch(system::trim(git::first_line(out)));
  return branch.empty() ? std::string("main") : branch;
}

// Where the mission goes. same says that its hub is the one of the session, named that the agent
// passed a project argument; naming the session's own project sets both.
struct Target {
  HubContext project;
  std::string name;
  bool same = true;
  bool named = false;
};

// Adds the request to the run's mission: its goal once, the criteria it lacks.
ToolReply fold_into_run_mission(const Target& target, Json mission, const std::string& goal, const std::string& title,
                                const std::vector<CriterionInput>& criteria, const std::string& run,
                                std::string_view caller) {
  std::string current = json_string_field(mission, "goal") ? *json_string_field(mission, "goal") : std::string();
  // A goal that already occurs anywhere in the stored one is not added again, so a repeated
  // request leaves the text as it is.
  if (current.find(goal) == std::string::npos) {
    // The title goes in front unless the goal begins with it: "Fix login" is left out before "Fix
    // login on phones", since it would say the same twice.
    std::string piece = !title.empty() && !goal.starts_with(title) ? fmt::format("{}\n{}", title, goal) : goal;
    json_put_string(mission, "goal", fmt::format("{}\n\n---\n{}", current, piece));
  }
  Json list = mission.contains("criteria") && mission["criteria"].is_array() ? mission["criteria"] : Json::array();
  // New ids go on from the highest one in use, not from the count: after 1, 2 and 5 the next is 6,
  // so no stored criterion shares its number with a new one.
  std::int64_t next = 0;
  for (const auto& c : mission_criteria(mission)) next = std::max(next, json_int_field(c, "id"));
  std::size_t added = 0;
  for (const auto& c : criteria) {
    bool known = false;
    for (const auto& old : mission_criteria(mission)) {
      const std::string* text = json_string_field(old, "text");
      const std::string* check = json_string_field(old, "check");
      // Text and check both have to agree. The same text with another check is a criterion of its
      // own and is added.
      bool same_check = (check && c.check && *check == *c.check) || (!check && !c.check);
      if (text && *text == c.text && same_check) known = true;
    }
    if (known) continue;
    Json item = Json::object();
    item["id"] = ++next;
    item["text"] = c.text;
    if (c.check && !c.check->empty()) item["check"] = *c.check;
    if (c.quiet) item["quiet"] = *c.quiet;
    list.push_back(std::move(item));
    ++added;
  }
  json_put_value(mission, "criteria", std::move(list));
  const std::string* status = json_string_field(mission, "status");
  // A mission still in planning starts running once it has criteria; any other status is left
  // alone.
  if (!mission_criteria(mission).empty() && status && *status == "planning") json_put_str(mission, "status", "running");
  auto saved = save_mission_json(target.project, mission);
  if (!saved) return std::unexpected(saved.error());
  std::int64_t id = json_int_field(*saved, "id");
  system::log_line("mission", fmt::format("{} reused by {} for workflow run {}: combined goal and {} new criteria (1 "
                                          "workflow = 1 mission)",
                                          id, caller, run, added));
  const std::string* saved_title = json_string_field(*saved, "title");
  return fmt::format(
      "merged into existing {} (mission:{}) \"{}\". A workflow run creates at most one mission, so this work was "
      "combined into it. Do not create another mission or do its work yourself.",
      mission_json_label(target.project, *saved), id, saved_title ? *saved_title : std::string());
}

}  // namespace

std::vector<std::int64_t> json_int_list_field(const Json& object, std::string_view key) {
  std::vector<std::int64_t> out;
  if (!object.is_object()) return out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& item : *it)
    if (auto n = json_as_int(item)) out.push_back(*n);
  return out;
}

// Reads the short summary of each mission and loads the full record just for the match. Both
// folders are canonicalized before they are compared, so two spellings of one path count as equal.
std::optional<Json> active_mission_in_folder(const HubContext& project, const fs::path& folder, std::string_view caller) {
  if (folder.empty()) return std::nullopt;
  fs::path here = system::canonicalize_lenient(folder);
  fs::path missions = hub::missions_folder(project.hub_dir);
  auto ids = numbered_json_ids(missions);
  sort_numbered_ids(ids);
  std::string buffer;
  // Goes through the sorted ids from the back and stops at the first match, so the order decides
  // when several missions name the same folder.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    auto m = read_mission_summary(project, missions / it->file_name(), buffer);
    if (!m || m->status == "merged" || !m->directory || m->directory->empty()) continue;
    if (system::canonicalize_lenient(*m->directory) != here) continue;
    // A mission without a branch counts only for the agent recorded in it; with a branch it counts
    // for whichever caller works in the folder.
    if ((m->branch && !m->branch->empty()) || (m->agent && *m->agent == caller)) return read_mission_json(project, m->id);
  }
  return std::nullopt;
}

std::optional<std::string> main_move_refusal(const std::optional<fs::path>& project_folder, std::string_view caller,
                                             std::string_view goal, const std::vector<CriterionInput>& criteria) {
  // Without a project folder there is no main checkout to protect, so the request passes.
  if (!project_folder) return std::nullopt;
  std::string branch = main_checkout_branch(*project_folder);
  // Holds views into the goal and the criteria, not copies; both belong to the caller and outlive
  // this call.
  std::vector<std::string_view> texts = {goal};
  for (const auto& c : criteria) {
    texts.push_back(c.text);
    if (c.check) texts.push_back(*c.check);
  }
  // The first text that matches ends the search. The log keeps just its first 160 characters,
  // because a goal can be long.
  for (auto text : texts) {
    if (!would_move_main_branch(text, branch, *project_folder)) continue;
    system::log_line("mission",
                     fmt::format("mission_create by {} refused: it asks to move '{}' in the main checkout, which only "
                                 "the user can move ({})",
                                 caller, branch, system::utf8_first_chars(text, 160)));
    return main_move_message(branch, *project_folder);
  }
  return std::nullopt;
}

// Has to run before the new title is stored, because it reads "title" as the former one.
void apply_display_title(Json& mission, std::string_view title) {
  std::string code(system::resolve_language(system::data_dir()).code);
  // An English app needs no second title, so the record stays untouched for "en" and for codes
  // that begin with it, such as "en-GB".
  if (code.starts_with("en")) return;
  std::int64_t id = json_int_field(mission, "id");
  if (in_app_language(title)) {
    json_put_string(mission, "displayTitle", mission::request_title(title));
    system::log_line("mission", fmt::format("{} display title set: its title is in the app's language", id));
    return;
  }
  // The new title is not in the app's language here. A display title that is already set stays,
  // and otherwise the former title is kept if it is in that language.
  if (json_string_field(mission, "displayTitle")) return;
  const std::string* current = json_string_field(mission, "title");
  if (current && !current->empty() && in_app_language(*current)) {
    json_put_string(mission, "displayTitle", *current);
    system::log_line("mission", fmt::format("{} display title set: kept its former title in the app's language", id));
  }
}

std::optional<std::string> session_workflow_run() {
  if (std::string run = env_trimmed("ZOR_WORKFLOW_RUN"); !run.empty()) return run;
  if (std::string workflow = env_trimmed("ZOR_WORKFLOW"); !workflow.empty()) return fmt::format("workflow:{}", workflow);
  return std::nullopt;
}

std::optional<std::string> workflow_step_engine() {
  std::string engine = env_trimmed("ZOR_ENGINE");
  if (is_engine(engine)) return engine;
  return std::nullopt;
}

// The ids are not sorted here, so the highest one is tracked by hand. Merged missions are skipped,
// which lets a run whose mission was merged get a new one.
std::optional<std::int64_t> workflow_run_mission(const HubContext& project, std::string_view run) {
  fs::path missions = hub::missions_folder(project.hub_dir);
  std::optional<std::int64_t> best;
  std::string buffer;
  for (const auto& id : numbered_json_ids(missions)) {
    auto m = read_mission_summary(project, missions / id.file_name(), buffer);
    if (!m || m->status == "merged" || !m->workflow_run || *m->workflow_run != run) continue;
    if (!best || m->id > *best) best = m->id;
  }
  return best;
}

// The note is optional: with no file asked for, or one that cannot be opened, the function returns
// quietly and the mission stays as created.
void record_turn_mission(const std::optional<std::string>& ticket, std::int64_t number, std::string_view title,
                         std::string_view project) {
  fs::path path;
  if (const char* file = std::getenv("TAV_TURN_MISSIONS_FILE"); file && *file) {
    path = file;
  } else if (const char* ipc = std::getenv("ZOR_IPC_DIR"); ipc && *ipc) {
    fs::path candidate = fs::path(ipc) / "turn-missions.jsonl";
    std::error_code ec;
    // The file in the ZOR_IPC_DIR folder has to exist already, as its presence is the request for
    // notes. A path named by TAV_TURN_MISSIONS_FILE is itself the request, so the open below may
    // create that file.
    if (!fs::is_regular_file(candidate, ec)) return;
    path = candidate;
  } else {
    return;
  }
  Json line = {{"ticket", ticket.value_or("")}, {"mission", number}, {"title", title}, {"project", project}};
  // O_APPEND puts the line at the end of the file, after notes from earlier missions of the turn.
  auto fd = system::posix::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (!fd) return;
  (void)system::posix::write_all(fd->get(), system::json_text(line) + "\n");
}

std::optional<fs::path> project_folder_of(const HubContext& project) {
  if (project.project_dir && !project.project_dir->empty()) return fs::path(*project.project_dir);
  if (auto folder = hub::read_folder_json(project.hub_dir); folder && !folder->path.empty()) return fs::path(folder->path);
  return std::nullopt;
}

// Everything up to the workflow run's lookup only reads and refuses, so a bad request leaves no
// half-made mission behind. The order from there on matters as well: the record must be saved
// before it is started, noted or described.
ToolReply mission_create(const HubCall& call, const Json& arguments, const ToolCallContext& context) {
  const std::string& caller = context.caller;
  fs::path data = system::data_dir();
  Target target{call.project, hub::hub_project_name(call.project.hub_dir), true, false};
  if (std::string named = trimmed_arg(arguments, "project"); !named.empty()) {
    bool all = approval_is_all(context.session_project, data);
    auto found = find_hub_project(data, named, all);
    if (!found) return std::unexpected(found.error());
    target.project = HubContext{found->hub_dir, found->project_dir, context.session_project.approval};
    target.name = found->name;
    target.named = true;
    // Compared by hub folder, not by name, so naming one's own project needs no wider approval.
    target.same = same_path_components(found->hub_dir, context.session_project.hub_dir);
    if (!target.same && !all) {
      system::log_line("mission",
                       fmt::format("mission_create by {} into another project refused: approval is not all", caller));
      return std::unexpected(std::string("Creating a mission in another project requires approval \"all\"."));
    }
  }
  // An agent inside a mission's worktree may not split its work into a second mission of the same
  // project. A mission for another project is not held back by this.
  if (target.same) {
    if (auto active = active_mission_in_folder(target.project, context.working_folder, caller)) {
      std::string label = mission_json_label(target.project, *active);
      system::log_line("mission", fmt::format("mission_create by {} refused inside active mission {}: finish all "
                                              "requested work in one mission",
                                              caller, label));
      return std::unexpected(fmt::format(
          "You are already working inside {} (mission {}). Do not split or defer work into a follow-up mission: "
          "finish everything requested in this one mission and call mission_finish.",
          label, json_int_field(*active, "id")));
    }
  }
  std::string goal = trimmed_arg(arguments, "goal");
  if (goal.empty())
    return std::unexpected(system::argument_problem(arguments, "goal", system::ArgumentKind::text,
                                                    ": what the mission has to achieve"));
  // Each number must be a mission of the target project, because the start order is kept within
  // that project. One unknown number refuses the whole request.
  std::vector<std::int64_t> after = json_int_list_field(arguments, "after");
  for (auto n : after)
    if (!read_mission_json(target.project, n)) return std::unexpected(fmt::format("There is no mission {} to start after.", n));

  auto it = arguments.find("criteria");
  std::vector<CriterionInput> criteria = parse_criteria_arg(it == arguments.end() ? nullptr : &*it);
  if (auto refusal = main_move_refusal(project_folder_of(target.project), caller, goal, criteria))
    return std::unexpected(*refusal);
  // Stays an empty array when no criteria were given, which later means that the status is not set
  // to running and the reply says the agent sets its own.
  Json checked = Json::array();
  if (!criteria.empty()) {
    if (auto lint = mission::vet_criteria_checks(criteria_checks(criteria))) return std::unexpected(*lint);
    auto list = check_criteria(criteria);
    if (!list) return std::unexpected(list.error());
    checked = std::move(*list);
  }
  std::string title = trimmed_arg(arguments, "title");
  auto run = session_workflow_run();
  if (run) {
    // Looked up before anything is created, so a second request of the same run joins the first
    // mission. If the record found cannot be read, a new mission is made after all.
    if (auto existing = workflow_run_mission(target.project, *run)) {
      if (auto mission = read_mission_json(target.project, *existing))
        return fold_into_run_mission(target, std::move(*mission), goal, title, criteria, *run, caller);
    }
  }

  auto hub = mission::open_hub(target.project.hub_dir);
  if (!hub) return std::unexpected(hub.error());
  auto created = mission::create_mission(*hub, goal, std::nullopt);
  if (!created) return std::unexpected(created.error());
  // create_mission gets just the goal. The record is read back as JSON so that the fields below
  // are added to what it stored.
  auto read_back = read_mission_json(target.project, created->id);
  if (!read_back) return std::unexpected(fmt::format("There is no mission {}.", created->id));
  Json m = std::move(*read_back);
  std::int64_t id = json_int_field(m, "id");
  if (!title.empty()) {
    // Called before the title is replaced, as it may keep the former one for display.
    apply_display_title(m, title);
    json_put_string(m, "title", mission::request_title(title));
  }
  // Comes after apply_display_title, so a display title given by the agent wins over the derived
  // one.
  if (std::string display = trimmed_arg(arguments, "display_title"); !display.empty())
    json_put_string(m, "displayTitle", mission::request_title(display));
  bool has_criteria = !checked.empty();
  json_put_value(m, "criteria", checked);
  // With criteria there is nothing left to plan, so the mission goes straight to running; without
  // them it keeps the status it was created with.
  if (has_criteria) json_put_str(m, "status", "running");

  std::optional<std::string> preferred;
  // An unknown engine name is ignored, not refused, and is then treated as if none had been given.
  if (auto engine = string_arg(arguments, "engine"); engine && is_engine(*engine)) preferred = *engine;
  // The step's engine counts only inside a workflow run and only when the request names none.
  if (!preferred && run) {
    if (auto step = workflow_step_engine()) {
      system::log_line("mission", fmt::format("mission_create by {} names no engine: keeping the workflow step's agent {}",
                                              caller, *step));
      preferred = step;
    }
  }
  agent::MissionAgentChoice agent = agent::choose_mission_agent(target.project.hub_dir, preferred);
  json_put_string(m, "engine", agent.agent);
  // "default" is not written, so a record without effort means the default one.
  if (agent.effort != "default") json_put_string(m, "effort", agent.effort);
  if (agent.model) json_put_string(m, "model", *agent.model);
  json_put_true(m, "queued");
  // The key is removed instead of being stored as an empty list, so its presence means that the
  // mission waits for others.
  if (after.empty())
    json_remove_key(m, "after");
  else
    json_put_value(m, "after", Json(after));
  json_put_string(m, "origin", caller);
  if (run) json_put_string(m, "workflowRun", *run);
  auto saved = save_mission_json(target.project, m);
  if (!saved) return std::unexpected(saved.error());

  system::log_line("mission",
                   fmt::format("{} made by {}{}: {} criteria ({} with a check), after {}, engine {}", id, caller,
                               target.same ? std::string() : fmt::format(" in {}", target.name),
                               mission_criteria(*saved).size(), count_checked_criteria(*saved),
                               after.empty() ? std::string("nothing") : fmt::format("{}", fmt::join(after, ",")),
                               *json_string_field(*saved, "engine")));

  // Nobody else would start the mission while the desktop program is closed.
  bool started_without_app = false;
  // A mission that waits for others must not start now, so the direct start is tried only with an
  // empty list.
  if (after.empty()) {
    std::error_code self_error;
    // The link leads to the program now running, whose path the start needs. If it cannot be read,
    // the start is skipped and the mission stays queued in the store.
    fs::path self = fs::read_symlink("/proc/self/exe", self_error);
    if (!self_error && !self.empty())
      started_without_app = mission::start_appless_if_app_closed(data, target.project.hub_dir, id, self);
  }

  // The missions it waits for are loaded along with the new one, so that one lookup gives the
  // tickets for all labels in the reply.
  std::vector<Json> known = {*saved};
  for (auto n : after)
    if (auto other = read_mission_json(target.project, n)) known.push_back(std::move(*other));
  TicketMap tickets = mission_ticket_keys(target.project, known);
  auto own_ticket = tickets.find(id);
  std::optional<std::string> ticket =
      own_ticket == tickets.end() ? std::nullopt : std::optional<std::string>(own_ticket->second);
  std::string saved_title = json_string_field(*saved, "title") ? *json_string_field(*saved, "title") : std::string();
  // The project name is passed only when the agent named a project; otherwise the line holds an
  // empty string.
  record_turn_mission(ticket, id, saved_title, target.named ? target.name : std::string());

  // The direct start is tested first and can be true only with an empty after list, so the cases
  // do not overlap. One mission to wait for gives "is merged", two or more give "are merged".
  std::string start;
  if (started_without_app)
    start = "The Brindlemor app is closed, so its agent started now without it";
  else if (!after.empty())
    start = fmt::format("Brindlemor starts it after {} {} merged", fmt::join(mission_labels(after, tickets), ", "),
                        after.size() == 1 ? "is" : "are");
  else
    start = "Brindlemor starts it now";
  // The reply names the project only when it is not the session's own, even if the agent spelled
  // it out.
  return fmt::format("made {} (mission:{}){} \"{}\". {}, in a worktree of its own, and tells you here how it ended. "
                     "Do not do its work yourself.{}",
                     mission_label(id, ticket), id, target.named && !target.same ? fmt::format(" in {}", target.name) : "",
                     saved_title, start,
                     has_criteria ? "" : " It has no criteria: its agent sets its own recommended ones and starts at once.");
}

}  // namespace bm::mcp
