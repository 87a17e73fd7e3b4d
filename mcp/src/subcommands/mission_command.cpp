/*
 * Finds open missions by the start of their title, and queues new ones, in the hub folder that
 * belongs to a project. The first argument picks the path. The lookup goes through the stored
 * missions and answers with one printed line and its exit status. Creation settles the options,
 * goal, project, duplicates and criteria first; only then does it make a mission, fill in the JSON
 * record, save it and possibly start it without the app. Because of that order, a refused argument
 * or criterion leaves no new mission behind.
 */
#include "subcommands/mission_command.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>

#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "agent/mission_agent.h"
#include "hub/hub_folders.h"
#include "hub/mission_files.h"
#include "mission/board/typed_request.h"
#include "mission/checks/criteria_vet.h"
#include "mission/hub_context.h"
#include "mission/launch/appless_start.h"
#include "mission/launch/approval.h"
#include "mission/launch/create_mission.h"
#include "store/criteria_store.h"
#include "store/store_missions.h"
#include "store/store_projects.h"
#include "store/store_scan.h"
#include "store/store_selections.h"
#include "store/store_tickets.h"
#include "store/store_text.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"

namespace bm::mcp {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOpenUsage = "Usage: brindlemor-zor mission open \"<title start>\"... [--project <path>]";
// An --engine value outside this list is dropped without an error, and the agent chooser then gets
// no engine at all.
constexpr std::string_view kEngines[] = {"claude", "codex", "grok", "dadi", "antigravity"};

// An unset variable and an empty one look the same to the callers; getenv returns null for the
// former, which must not reach std::string.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

bool blank(std::string_view text) { return system::trim(text).empty(); }

// The error_code overload keeps an unreadable or deleted working folder from throwing; "." then
// stands in for it.
std::string current_folder_text() {
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  return ec ? std::string(".") : here.string();
}

// The first non-blank source wins: the argument, then BRINDLEMOR_PROJECT, then the current folder.
// A value of only blanks counts as not given, but a value that is used goes out untrimmed.
std::string project_folder_arg(const std::optional<std::string>& given) {
  if (given && !blank(*given)) return *given;
  if (std::string env = env_text("BRINDLEMOR_PROJECT"); !blank(env)) return env;
  return current_folder_text();
}

// Returns the bytes unchanged, since binary mode does no newline translation. The error text is
// set only when the result is nullopt.
std::optional<std::string> read_text_file(const fs::path& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file is not an error: inserting nothing sets the fail bit on the string stream, not
  // on the file stream, so the result is an empty string.
  if (in.bad()) {
    error = "read failed";
    return std::nullopt;
  }
  return text.str();
}

// Several title starts may be given and one match is enough. The first planning or running mission
// in the order of read_missions decides, and later matches are not reported.
int mission_open(const Invocation& call) {
  std::optional<std::string> project;
  std::vector<std::string> words;
  // Starts at 1 because argument 0 is the word "open". A --project standing last has no value to
  // take, so it ends up among the title words.
  for (std::size_t i = 1; i < call.args.size(); ++i) {
    if (call.args[i] == "--project" && i + 1 < call.args.size()) {
      project = call.args[++i];
      continue;
    }
    words.push_back(call.args[i]);
  }
  // One blank word refuses the whole call. An empty string is a prefix of every title, so letting
  // it through would report any open mission as a match.
  if (words.empty() || std::ranges::any_of(words, [](const std::string& w) { return blank(w); })) {
    call.io.err << kOpenUsage << '\n' << std::flush;
    return 1;
  }
  std::string folder = project && !project->empty() ? *project : project_folder_arg(std::nullopt);
  fs::path hub = hub::hub_dir_for_project(fs::path(folder), system::data_dir());
  // Both sides are lowered before comparing, so "fix log" matches a mission titled "Fix login
  // page".
  std::vector<std::string> lowered;
  for (const auto& w : words) lowered.push_back(system::to_lower(w));
  for (const auto& m : hub::read_missions(hub)) {
    // An entry that holds no mission is passed over, so it doesn't stop the search.
    if (!m) continue;
    std::string_view status = m->status();
    if (status != "planning" && status != "running") continue;
    std::string title(m->title.view());
    std::string lower = system::to_lower(title);
    if (std::ranges::none_of(lowered, [&](const std::string& w) { return lower.starts_with(w); })) continue;
    std::string number = fmt::format("#{}", m->id);
    system::log_line("mission", fmt::format("open check in {}: {} '{}' is {} (exit 0)", folder, number, title, status));
    call.io.out << fmt::format("open: {}, {}: {}\n", number, status, title) << std::flush;
    return 0;
  }
  std::string joined;
  // Only the inner quotes are added here; the outer pair comes from the message. The words a and b
  // join to a" or "b, which prints as "a" or "b".
  for (const auto& w : words) joined += (joined.empty() ? "" : "\" or \"") + w;
  system::log_line("mission",
                   fmt::format("open check in {}: no mission titled '{}...' is planning or running (exit 1)", folder, joined));
  call.io.out << fmt::format("no open mission: none titled \"{}\" is planning or running\n", joined) << std::flush;
  return 1;
}

// The first mission of the bot that is not merged, in the order of the mission files.
std::optional<std::int64_t> open_mission_of_bot(const HubContext& ctx, std::string_view bot) {
  auto ids = numbered_json_ids(ctx.hub_dir / "missions");
  sort_numbered_ids(ids);
  for (const auto& id : ids) {
    // A mission file that can't be read as a JSON object is skipped, and the search goes on with
    // the next id.
    auto mission = read_json_object_file(ctx, ctx.hub_dir / "missions" / id.file_name());
    if (!mission) continue;
    const std::string* owner = json_string_field(*mission, "bot");
    const std::string* status = json_string_field(*mission, "status");
    // Wider than the test in `mission open`: any status but "merged" counts as open here, and so
    // does a record with no status.
    if (owner && *owner == bot && !(status && *status == "merged")) return json_int_field(*mission, "id");
  }
  return std::nullopt;
}

// Hands the status back so that a caller can print its message and leave in one return statement.
int fail(const Invocation& call, const std::string& text, int status) {
  call.io.err << text << '\n' << std::flush;
  return status;
}

int mission_create_command(const Invocation& call) {
  struct Option {
    std::string_view name;
    bool value;
  };
  // The flag tells the loop below whether the option takes the next argument. `--dedupe-open` is
  // the only one that doesn't, which is why that branch can set dedupe without looking at the
  // name.
  static constexpr Option kOptions[] = {{"--project", true},  {"--title", true},  {"--goal", true},
                                        {"--goal-file", true}, {"--criteria-file", true}, {"--bot", true},
                                        {"--origin", true},   {"--engine", true}, {"--dedupe-open", false}};
  std::map<std::string, std::string, std::less<>> given;
  bool dedupe = false;
  for (std::size_t i = 1; i < call.args.size(); ++i) {
    const std::string& arg = call.args[i];
    const Option* option = nullptr;
    for (const auto& o : kOptions)
      if (o.name == arg) option = &o;
    if (!option) return fail(call, fmt::format("Unknown argument for `mission create`: {}", arg), 2);
    if (!option->value) {
      dedupe = true;
      continue;
    }
    if (i + 1 >= call.args.size()) break;  // an option standing last has no value
    // The next argument is taken whatever it looks like: `--title --goal` makes the title
    // "--goal". A repeated option replaces the earlier value.
    given[arg] = call.args[++i];
  }
  auto value = [&](std::string_view key) -> std::optional<std::string> {
    auto it = given.find(key);
    return it == given.end() ? std::nullopt : std::optional(it->second);
  };
  auto trimmed_value = [&](std::string_view key) -> std::optional<std::string> {
    auto v = value(key);
    if (!v || blank(*v)) return std::nullopt;
    return std::string(system::trim(*v));
  };

  std::string goal;
  // --goal wins when both are given, and the goal file is then not opened. A blank --goal doesn't
  // fall back to the file; it is refused below as an empty goal.
  if (auto g = value("--goal")) {
    goal = *g;
  } else if (auto file = value("--goal-file")) {
    std::string error;
    auto text = read_text_file(*file, error);
    if (!text) return fail(call, fmt::format("Could not read --goal-file {}: {}", *file, error), 1);
    goal = *text;
  } else {
    return fail(call, "Missing required --goal or --goal-file.", 2);
  }
  goal = std::string(system::trim(goal));
  if (goal.empty()) return fail(call, "Goal cannot be empty.", 2);

  const fs::path data = system::data_dir();
  // This lookup can fail, unlike the folder mapping in `mission open`, and its error text goes to
  // the user as it is.
  auto found = find_hub_project(data, project_folder_arg(value("--project")), mission::approval_mode(data) == "all");
  if (!found) return fail(call, found.error(), 1);
  const HubContext ctx{found->hub_dir, found->project_dir, std::nullopt};
  const std::string hub_name = found->hub_dir.filename().string();
  auto title = trimmed_value("--title");
  auto bot = trimmed_value("--bot");
  // With no origin given, a bot named ann yields "@ann", and a call without a bot yields "cli".
  std::string origin = trimmed_value("--origin").value_or(bot ? "@" + *bot : std::string("cli"));
  std::optional<std::string> engine = value("--engine");
  if (engine && std::ranges::find(kEngines, *engine) == std::end(kEngines)) engine.reset();

  // Runs before the criteria file is opened, so a bad criteria file goes unreported when an open
  // mission is found. The bot's own open mission is tried first; the title counts only when that
  // finds none.
  if (dedupe) {
    std::optional<std::int64_t> open;
    if (bot) open = open_mission_of_bot(ctx, *bot);
    if (!open && title)
      if (auto m = find_open_mission_by_title(ctx, system::to_lower(*title))) open = m->id;
    if (open) {
      // These defaults stand when the record can't be read or lacks the fields; the id alone is
      // enough to report a duplicate.
      std::string status = "planning", shown;
      if (auto m = read_mission_json(ctx, *open)) {
        if (const std::string* s = json_string_field(*m, "status")) status = *s;
        if (const std::string* t = json_string_field(*m, "title")) shown = *t;
      }
      system::log_line("mission", fmt::format("cli mission create in {} skipped: open mission {} ({}, '{}') already exists",
                                              hub_name, *open, status, shown));
      Json out = {{"deduped", true},       {"id", *open},
                  {"status", status},      {"title", shown},
                  {"project", found->name}, {"hub", found->hub_dir.string()}};
      call.io.out << out.dump() << '\n' << std::flush;
      return 0;
    }
  }

  Json criteria = Json::array();
  if (auto file = value("--criteria-file")) {
    std::string error;
    auto text = read_text_file(*file, error);
    if (!text) return fail(call, fmt::format("Could not read --criteria-file {}: {}", *file, error), 1);
    Json parsed;
    try {
      parsed = Json::parse(*text);
    } catch (const Json::parse_error& e) {
      return fail(call, fmt::format("Invalid JSON in --criteria-file {}: {}", *file, e.what()), 1);
    }
    // Valid JSON that is not an array gives no criteria rather than an error, and the mission is
    // then made without any.
    std::vector<CriterionInput> inputs = parsed.is_array() ? parse_criteria_arg(&parsed) : std::vector<CriterionInput>{};
    if (!inputs.empty()) {
      // Both checks must pass before any mission exists. The first looks at the checks inside the
      // criteria; the second yields the JSON that is stored.
      if (auto refused = mission::vet_criteria_checks(criteria_checks(inputs))) return fail(call, *refused, 1);
      auto checked = check_criteria(inputs);
      if (!checked) return fail(call, checked.error(), 1);
      criteria = std::move(*checked);
    }
  }

  auto hub = mission::open_hub(found->hub_dir);
  if (!hub) return fail(call, hub.error(), 1);
  auto created = mission::create_mission(*hub, goal, std::nullopt);
  if (!created) return fail(call, created.error(), 1);
  // The new mission is read back as JSON so that the fields below are put onto its stored record
  // instead of replacing it.
  auto record = read_mission_json(ctx, created->id);
  if (!record) return fail(call, fmt::format("There is no mission {}.", created->id), 1);
  Json m = std::move(*record);
  const std::int64_t id = json_int_field(m, "id");
  if (title) json_put_string(m, "title", mission::request_title(*title));
  // Counted before the move on the next line, which leaves the array unfit to ask; the count is
  // needed for the status and the log.
  const std::size_t criteria_count = criteria.size();
  json_put_value(m, "criteria", std::move(criteria));
  // Only a mission with criteria is set to running here; without them the status stays as it was
  // created.
  if (criteria_count > 0) json_put_str(m, "status", "running");
  agent::MissionAgentChoice agent = agent::choose_mission_agent(found->hub_dir, engine);
  json_put_string(m, "engine", agent.agent);
  if (agent.effort != "default") json_put_string(m, "effort", agent.effort);
  if (agent.model) json_put_string(m, "model", *agent.model);
  json_put_true(m, "auto");
  if (bot) json_put_string(m, "bot", *bot);
  json_put_string(m, "origin", origin);
  if (auto issues = issues_of_mission(ctx, id); !issues.empty()) json_put_value(m, "issue", issues.front()["id"]);
  json_put_true(m, "queued");
  // The fields above exist only in m until this save. Later steps read the saved record, not m.
  auto saved = save_mission_json(ctx, m);
  if (!saved) return fail(call, saved.error(), 1);

  // The start is handed the hub folder and the id, not the record, so it comes after the save. If
  // the path of the running program can't be read, appless stays false and the command still
  // succeeds.
  bool appless = false;
  std::error_code self_error;
  fs::path self = fs::read_symlink("/proc/self/exe", self_error);
  if (!self_error && !self.empty()) appless = mission::start_appless_if_app_closed(data, found->hub_dir, id, self);

  auto tickets = mission_ticket_keys(ctx, std::vector<Json>{*saved});
  std::optional<std::string> ticket;
  if (auto it = tickets.find(id); it != tickets.end()) ticket = it->second;
  system::log_line("mission", fmt::format("cli mission create in {}: {} (mission {}, {} criteria, origin {}, appless {})",
                                          hub_name, ticket.value_or("no-ticket"), id, criteria_count, origin, appless));
  const std::string* saved_title = json_string_field(*saved, "title");
  // The ticket is JSON null when the mission has none, so the key is present either way.
  Json out = {{"deduped", false},
              {"id", id},
              {"ticket", ticket ? Json(*ticket) : Json()},
              {"title", saved_title ? *saved_title : std::string()},
              {"project", found->name},
              {"hub", found->hub_dir.string()},
              {"appless", appless}};
  call.io.out << out.dump() << '\n' << std::flush;
  return 0;
}

}  // namespace

// The subcommands get the whole argument list, their own name included, and therefore read from
// index 1. Anything else prints the usage and ends with 1, not the 2 that `mission create` uses
// for bad arguments.
int mission_command(const Invocation& call) {
  if (!call.args.empty() && call.args[0] == "open") return mission_open(call);
  if (!call.args.empty() && call.args[0] == "create") return mission_create_command(call);
  call.io.err << "Usage:\n"
              << "  brindlemor-zor mission open \"<title start>\"... [--project <path>]\n"
              << "  brindlemor-zor mission create [--project <hub-key|name|path>] [--title <text>] (--goal <text> | "
                 "--goal-file <path>) [--criteria-file <json>] [--bot <name>] [--origin <name>] [--engine <engine>] "
                 "[--dedupe-open]\n"
              << std::flush;
  return 1;
}

}  // namespace bm::mcp
