/*
 * Answers the window's commands for projects, launch information, page logging, the briefing and
 * answers to session questions. Each handler takes the page's JSON arguments, stops at the first
 * missing or mistyped one with an error, and otherwise returns JSON; a table near the end ties
 * command names to handlers. The briefing and the answer handler work as a pair: the first sends
 * each question out with a key, and the second types only if the question now on screen still
 * gives that key. The briefing cache is shared by the window, outside callers and the idle trim,
 * and each of them takes the same lock before touching it.
 */
#include "commands/projects.h"

#include <filesystem>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "agent/answer_typing.h"
#include "agent/session_screens.h"
#include "agent/session_host.h"
#include "agent/session_record.h"
#include "bodies/file_picker.h"
#include "git/runner.h"
#include "hub/briefing.h"
#include "hub/hub_folders.h"
#include "mission/after_merge/side_foot.h"
#include "mission/setup/add_project.h"
#include "reliability/reporting.h"
#include "run_modes.h"
#include "shell/args.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/hash.h"
#include "system/text.h"
#include "system/threads.h"
#include "system/time.h"
#include "system/daily_memory.h"
#include "system/memory_snapshot.h"
#include "task_frame.h"

namespace bm::app::commands {
namespace {

using shell::CommandResult;

// A variable that is set but empty counts as unset, so callers test one pointer. The text belongs
// to the environment and must not be freed.
const char* env_value(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// The page wants the desk list as it was typed between commas.
std::optional<Json> measure_desk_entries() {
  // Read directly rather than through env_value, because a list that is set but empty still yields
  // an array, holding one empty entry.
  const char* list = std::getenv("BRINDLEMOR_MEASURE_DESK");
  if (!is_measuring() || !list) return std::nullopt;
  Json items = Json::array();
  std::string_view rest = list;
  for (;;) {
    // With no comma left, find gives npos and substr takes the whole remainder, so the last entry
    // is stored before the loop ends. "a,,b" becomes "a", "", "b": empty entries are kept and
    // nothing is trimmed.
    size_t comma = rest.find(',');
    items.push_back(std::string(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return items;
}

// Whether the alerts page opens at launch; settled once per process. A restart of
// our own for an update in the last ten minutes keeps it closed.
bool open_alerts_at_launch() {
  static std::once_flag once;
  static bool open = true;
  // Each early return below leaves open at true and still completes the once, so a missing or
  // malformed marker means the page opens. Later calls reuse the settled answer and never look at
  // the disk again.
  std::call_once(once, [] {
    auto marker = system::data_dir() / "restarting-for-update";
    std::ifstream in(marker, std::ios::binary);
    if (!in) return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::error_code ec;
    // The marker goes before its content is judged, so a malformed or old one is used up by this
    // launch too. A failed removal is ignored through the error code instead of throwing.
    std::filesystem::remove(marker, ec);
    std::string_view body = system::trim(text);
    std::string_view word = body.substr(0, body.find_first_of(" \t\r\n"));
    // Eighteen digits reach at most 999999999999999999, which fits in int64_t, so the digit loop
    // below cannot overflow.
    if (word.empty() || word.size() > 18) return;
    int64_t at = 0;
    for (char c : word) {
      if (c < '0' || c > '9') return;
      at = at * 10 + (c - '0');
    }
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    // Both values are Unix seconds. A marker written 599 seconds ago keeps the page closed; at 600
    // it opens as usual.
    if (now - at < 600) {
      open = false;
      system::log_line("briefing", "not opened at launch: the app restarted itself for an update");
    }
  });
  return open;
}

// Some keys are always present, with null or false when off, while measureDesk, measureLong,
// smoke, smokeClone and smokeLeft appear only when they have a value. The page has to treat those
// as optional.
CommandResult home_info(const Json&) {
  Json info = Json::object();
  info["home"] = system::display_path(system::data_dir());
  info["user"] = system::ui_is_korean() ? "나" : "Me";
  info["language"] = system::configured_language();
  info["platform"] = "linux";
  info["measure"] = is_measuring();
  if (const char* project = env_value("BRINDLEMOR_MEASURE_PROJECT"))
    info["measureProject"] = project;
  else
    info["measureProject"] = nullptr;
  // Presence alone switches this on, so even an empty value counts, unlike the variables read
  // through env_value.
  info["measureWheel"] = std::getenv("BRINDLEMOR_MEASURE_WHEEL") != nullptr;
  if (auto desk = measure_desk_entries()) info["measureDesk"] = *desk;
  info["measureReal"] = measure_full_screen();
  if (auto [on, secs] = measure_long_seconds(); on) info["measureLong"] = secs;
  if (auto kind = smoke_kind()) info["smoke"] = *kind;
  if (const char* clone = env_value("BRINDLEMOR_SMOKE_CLONE")) info["smokeClone"] = clone;
  if (auto left = smoke_left_record()) info["smokeLeft"] = *left;
  info["openAlerts"] = open_alerts_at_launch();
  // Each start of the window is a reading of the day's memory.
  auto snapshot = system::memory_snapshot(system::data_dir());
  std::optional<std::pair<std::string, std::uint64_t>> largest;
  // The first session is recorded as the largest, which relies on the snapshot listing sessions by
  // size in descending order. With no sessions the pair stays empty and only the total is
  // recorded.
  if (!snapshot.sessions.empty()) largest = std::pair{snapshot.sessions.front().name, snapshot.sessions.front().bytes};
  // The time is passed in seconds with a fraction: 1500 ms becomes 1.5.
  system::record_memory_peak(system::data_dir(), snapshot.total, largest, std::nullopt,
                             static_cast<double>(system::unix_time_ms()) / 1000.0);
  return info;
}

// The hub's folder serves as the project's key. A hub without a recorded path is still listed,
// with a null path.
CommandResult projects(const Json&) {
  Json list = Json::array();
  for (const auto& hub : hub::list_project_hubs(system::data_dir())) {
    list.push_back({{"key", hub.folder}, {"name", hub.name}, {"path", hub.path ? Json(*hub.path) : Json(nullptr)}});
  }
  return list;
}

// The folder new projects go into, as the user sees it.
CommandResult projects_home(const Json&) {
  std::string text = system::display_path(mission::projects_root());
  std::string home = system::display_path(system::home_dir());
  // The empty check matters because every string starts with the empty string; without it, an
  // unknown home would put a ~ in front of the full path.
  if (!home.empty() && text.starts_with(home)) text = fmt::format("~{}", std::string_view(text).substr(home.size()));
  return Json(text);
}

// A new project from a typed name, made in the projects folder.
CommandResult create_project(const Json& args) {
  auto name = shell::required_arg<std::string>(args, "name", "create_project");
  if (!name) return std::unexpected(name.error());
  // The name is trimmed first, so blanks typed around it do not reach the new project. On success
  // the page receives the project's key, not its path.
  auto key = mission::create_new_project(system::trim(*name), mission::projects_root(), system::data_dir());
  if (!key) return std::unexpected(key.error());
  return Json(*key);
}

// An existing folder, chosen or typed, as a project.
CommandResult add_project_folder(const Json& args) {
  auto path = shell::required_arg<std::string>(args, "path", "add_project_folder");
  if (!path) return std::unexpected(path.error());
  // From here on only the trimmed copy is used, so the checks, the log line and the added project
  // all refer to the same folder.
  std::string folder(system::trim(*path));
  // Agents work in worktrees of the project's repository; a folder without one would
  // leave them nowhere to work but the user's own files.
  if (auto refused = mission::wide_folder_refusal(folder)) return std::unexpected(*refused);
  // Passing an error code makes is_directory answer false instead of throwing. The && chain then
  // skips access and git, and add_project decides about the path.
  std::error_code error;
  // A folder that is no usable folder at all gets the project's own refusal below.
  if (std::filesystem::is_directory(folder, error) && ::access(folder.c_str(), W_OK | X_OK) == 0 &&
      !git::run_git({"rev-parse", "--git-dir"}, folder).ok) {
    system::log_line("project", fmt::format("could not add {}: not a git repository", folder));
    return std::unexpected(system::ui_is_korean()
                               ? "이 폴더는 git 저장소가 아닙니다. 먼저 그 안에서 git init을 하거나, 새 프로젝트를 만드세요."
                               : "This folder is not a git repository. Run git init in it first, or create a new "
                                 "project.");
  }
  auto key = mission::add_project(folder, system::data_dir());
  if (!key) return std::unexpected(key.error());
  return Json(*key);
}

// The desktop's folder chooser; null when the user chose none.
CommandResult pick_folder(const Json& args) {
  constexpr std::string_view kCommand = "pick_folder";
  auto title = shell::required_arg<std::string>(args, "title", kCommand);
  if (!title) return std::unexpected(title.error());
  // The page names the chooser's confirm button; the desktop choosers here take no such label.
  auto accept = shell::required_arg<std::string>(args, "accept", kCommand);
  if (!accept) return std::unexpected(accept.error());
  system::log_line("project", "folder picker opened");
  // The result has two layers: the outer one fails when no chooser could open, the inner one is
  // empty when the user closed it. Only the first is an error to the page.
  auto picked = bodies::pick_file_dialog(*title, true);
  if (!picked) {
    system::log_line("project", fmt::format("no folder picker could open: {}", picked.error()));
    return std::unexpected(picked.error());
  }
  if (!*picked) {
    system::log_line("project", "folder picker closed without a choice");
    return Json(nullptr);
  }
  system::log_line("project", fmt::format("folder picked: {}", **picked));
  return Json(**picked);
}

// An area is 1 to 24 characters, starts with a lowercase letter and continues with lowercase
// letters, digits, - or _. So "mail-2" passes, while "Mail" and "2mail" do not.
bool valid_area(std::string_view area) {
  if (area.empty() || area.size() > 24 || !(area[0] >= 'a' && area[0] <= 'z')) return false;
  for (char c : area)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  return true;
}

// Returns a view into the caller's text, which must outlive it. For "  ab " the first kept index
// is 2 and the last is 3, giving a length of 2; text made only of blanks gives an empty view.
std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  size_t start = text.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

// The page's console lines, written into the app log under their area.
CommandResult ui_log(const Json& args) {
  constexpr std::string_view kCommand = "ui_log";
  auto lines = shell::required_arg<Json>(args, "lines", kCommand);
  if (!lines) return std::unexpected(lines.error());
  if (!lines->is_array())
    return std::unexpected(shell::invalid_args(
        "lines", kCommand, "invalid type: " + shell::describe_json_value(*lines) + ", expected a sequence"));
  struct Line {
    std::string area, text;
  };
  // The whole batch is checked and copied before any line is logged, so one malformed entry
  // refuses the call without leaving half of it in the log.
  std::vector<Line> read;
  for (const auto& line : *lines) {
    if (!line.is_object())
      return std::unexpected(shell::invalid_args(
          "lines", kCommand, "invalid type: " + shell::describe_json_value(line) + ", expected struct PageLogLine"));
    for (const char* field : {"area", "text"}) {
      if (!line.contains(field))
        return std::unexpected(shell::invalid_args("lines", kCommand, fmt::format("missing field `{}`", field)));
      if (!line[field].is_string())
        return std::unexpected(shell::invalid_args(
            "lines", kCommand,
            "invalid type: " + shell::describe_json_value(line[field]) + ", expected a string"));
    }
    read.push_back({line["area"].get<std::string>(), line["text"].get<std::string>()});
  }
  size_t written = 0;
  for (const auto& line : read) {
    // The count runs over entries looked at, not entries logged. At most the first 40 are
    // considered, and those skipped for a bad area or empty text use up places as well.
    if (written++ == 40) break;
    std::string_view area = trim_blanks(line.area);
    if (!valid_area(area)) continue;
    // The cut is made in characters rather than bytes, so a multi-byte character is not split.
    // Line breaks then become spaces, which keeps each entry on one log line.
    std::string text(system::utf8_first_chars(line.text, 500));
    for (char& c : text)
      if (c == '\r' || c == '\n') c = ' ';
    std::string_view cleaned = trim_blanks(text);
    if (cleaned.empty()) continue;
    system::log_line(area, cleaned);
  }
  return Json(nullptr);
}

// A named event of the page, counted only with diagnostics consent; smoke and measuring
// runs count nothing.
CommandResult reporting_event(const Json& args) {
  auto name = shell::required_arg<std::string>(args, "name", "reporting_event");
  if (!name) return std::unexpected(name.error());
  // The body borrows name by reference, so this depends on run_blocking finishing the body before
  // it returns.
  return run_blocking("reporting_event", [&]() -> CommandResult {
    if (!smoke_mode_arg() && !is_measuring()) reliability::record_window_event(system::data_dir(), *name);
    return Json(nullptr);
  });
}

// A question on a session's screen names itself by a digest of the words it shows, so an
// answer reaches only the question the user saw.
std::string question_key(const agent::ScreenQuestion& question) {
  // The hash covers the screen text, not just the question's own words, so a change elsewhere in
  // that text also gives a new key.
  return system::digest_hex(system::sha256_digest(question.screen_text), 8);
}

// The page's form of a question. A trust prompt is marked as not writable and always counts as an
// approval; other questions count as one when they are yes/no or carry a command. The step is null
// when the screen has no tab bar.
Json question_json(const agent::ScreenQuestion& q) {
  Json choices = Json::array();
  for (const auto& o : q.options)
    choices.push_back(Json{{"number", o.key}, {"label", o.label}, {"recommended", o.recommended}});
  Json out = Json::object();
  out["text"] = q.text;
  out["command"] = q.command;
  out["choices"] = std::move(choices);
  out["writes"] = !q.trust_prompt;
  out["approval"] = q.trust_prompt || q.yes_no || !q.command.empty();
  out["several"] = q.cursor_menu;
  out["step"] = q.tab_bar.empty() ? Json() : Json(q.tab_bar);
  out["key"] = question_key(q);
  return out;
}

// Needs both a socket path for the id and a live host process behind it; a path alone does not
// count as alive.
bool session_alive(std::string_view id) {
  auto sock = agent::session_socket_path(system::data_dir(), id);
  return sock && agent::live_host_pid(*sock).has_value();
}

// Reads the questions of the asking items off their screens; the ones answered without
// the user (automatic missions, approvals the rules grant) leave the list.
void attach_waiting_questions(std::vector<hub::WaitingItem>& waiting) {
  std::vector<agent::ListedQuestion> rows;
  // Keeps the ids as first listed, because the automatic answering takes settled sessions out of
  // rows. If A and B were asked about and only B is left in rows, A was handled and its item is
  // dropped.
  std::vector<std::string> asked;
  for (const auto& item : waiting)
    if (item.why == hub::WaitReason::asking && item.session) {
      rows.push_back({item.session, std::nullopt, false});
      asked.push_back(*item.session);
    }
  if (rows.empty()) return;
  agent::auto_answer_listed_sessions(system::data_dir(), rows);
  std::vector<std::string> handled;
  for (const auto& id : asked)
    if (std::none_of(rows.begin(), rows.end(), [&](const agent::ListedQuestion& r) { return r.session_id == id; }))
      handled.push_back(id);
  hub::drop_handled_asking(waiting, handled);
  for (auto& item : waiting) {
    if (item.why != hub::WaitReason::asking || !item.session) continue;
    auto row = std::find_if(rows.begin(), rows.end(), [&](const agent::ListedQuestion& r) { return r.session_id == item.session; });
    // A row can remain without a readable question. Its item then stays on the waiting list, just
    // without question details.
    if (row != rows.end() && row->question) item.question = question_json(*row->question);
  }
}

std::mutex& briefing_lock() {
  static auto* lock = new std::mutex;  // kept to the end: a pool thread may still build
  return *lock;
}

// Guarded by briefing_lock().
hub::BriefingCache& briefing_cache() {
  // Never destroyed, like its lock, so a build still running on a pool thread at exit does not
  // lose the cache beneath it.
  static auto* cache = new hub::BriefingCache;
  return *cache;
}

// Without screens the waiting items come back as built, with no questions attached. With screens
// the questions are read first, which can also shorten the list.
CommandResult briefing(const Json& args) {
  constexpr std::string_view kName = "briefing";
  auto screens = shell::optional_arg<bool>(args, "screens", kName);
  if (!screens) return std::unexpected(screens.error());
  return run_blocking(kName, [read = screens->value_or(false)]() -> CommandResult {
    hub::Briefing built;
    {
      // The lock covers only the build. Reading screens and typing answers happen after its
      // release, so they do not hold up other users of the cache.
      std::lock_guard guard(briefing_lock());
      double now = static_cast<double>(system::unix_time_ms()) / 1000.0;
      built = hub::build_briefing(briefing_cache(), system::data_dir(), session_alive, now);
    }
    bool asks = std::any_of(built.waiting.begin(), built.waiting.end(),
                            [](const hub::WaitingItem& w) { return w.why == hub::WaitReason::asking; });
    if (read && !built.waiting.empty()) {
      attach_waiting_questions(built.waiting);
    } else if (!read && asks) {
      // Once per process the questions are read in the background, so their automatic
      // answers are typed even when nobody asks for the screens.
      static std::atomic<bool> started{false};
      // exchange returns the old value, so of several briefings running at once only one sees
      // false and starts the thread.
      if (!started.exchange(true)) {
        // The thread may outlive this call, so it shares ownership of its own copy. What it
        // changes in that list never reaches the reply; only the typed answers matter.
        auto copy = std::make_shared<std::vector<hub::WaitingItem>>(built.waiting);
        auto spawned = system::spawn_detached("briefing-ask", 512 * 1024, [copy] { attach_waiting_questions(*copy); });
        if (!spawned) system::log_line("briefing", fmt::format("questions not read in the background: {}", spawned.error()));
      }
    }
    return hub::briefing_json(built);
  });
}

CommandResult question_answer(const Json& args) {
  constexpr std::string_view kName = "question_answer";
  auto id = shell::required_arg<std::string>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  auto key = shell::required_arg<std::string>(args, "key", kName);
  if (!key) return std::unexpected(key.error());
  auto choice = shell::optional_arg<std::uint8_t>(args, "choice", kName);
  if (!choice) return std::unexpected(choice.error());
  auto choices = shell::optional_arg<std::vector<std::uint8_t>>(args, "choices", kName);
  if (!choices) return std::unexpected(choices.error());
  auto text = shell::optional_arg<std::string>(args, "text", kName);
  if (!text) return std::unexpected(text.error());
  // The forms have a fixed priority: a single choice beats ticks, and ticks beat text. Choice 2
  // sent along with choices [1, 3] answers 2. An empty choices list falls through to the text,
  // which is empty when absent.
  agent::QuestionAnswer answer = *choice                             ? agent::QuestionAnswer::choice(**choice)
                                 : *choices && !(*choices)->empty() ? agent::QuestionAnswer::ticks(**choices)
                                                                    : agent::QuestionAnswer::written(text->value_or(""));
  return run_blocking(kName, [&]() -> CommandResult {
    const auto data = system::data_dir();
    auto outcome = [&]() -> std::expected<agent::TypeOutcome, std::string> {
      // The id's form is checked before it becomes part of a path; the short circuit keeps a
      // malformed id from reaching the file system.
      if (!agent::is_session_id(*id) || !std::filesystem::is_directory(data / "sessions" / *id))
        return agent::TypeOutcome::Gone;
      auto question = agent::current_question(data, *id);
      // With no question on screen, a live session has moved on and a dead one is gone, and the
      // page is told which.
      if (!question) return session_alive(*id) ? agent::TypeOutcome::Changed : agent::TypeOutcome::Gone;
      if (question_key(*question) != *key) return agent::TypeOutcome::Changed;
      // The screen text that matched the key goes along with the answer, tying the typing to that
      // question rather than to whatever is shown later.
      return agent::type_answer(data, *id, question->screen_text, answer, true);
    }();
    if (!outcome) return std::unexpected(outcome.error());
    if (*outcome != agent::TypeOutcome::Sent)
      system::log_line("asking", fmt::format("{}: nothing typed, {}", *id, outcome_name(*outcome)));
    // Any outcome other than Sent or Changed reaches the page as "gone".
    return Json(*outcome == agent::TypeOutcome::Sent ? "sent" : *outcome == agent::TypeOutcome::Changed ? "changed" : "gone");
  });
}

// The foot always renders: a body that does not complete answers the neutral foot.
CommandResult side_foot(const Json&) {
  try {
    // Gathering the numbers and turning them into JSON both sit inside the try, so a failure in
    // either falls through the empty handlers to the default foot.
    return mission::side_foot_json(mission::side_foot_numbers(system::data_dir()));
  } catch (const std::exception&) {
  } catch (...) {
  }
  return mission::side_foot_json(mission::SidebarFoot{});
}

// The middle field lists the argument names its handler reads, separated by commas, and has to be
// kept in step with the handler. The array is static, so the span handed out below stays valid for
// the whole run.
const shell::CommandRow kRows[] = {
    {"add_project_folder", "path", add_project_folder},
    {"briefing", "screens", briefing},
    {"create_project", "name", create_project},
    {"home_info", "", home_info},
    {"pick_folder", "title,accept", pick_folder},
    {"projects", "", projects},
    {"projects_home", "", projects_home},
    {"question_answer", "id,key,choice,choices,text", question_answer},
    {"reporting_event", "name", reporting_event},
    {"side_foot", "", side_foot},
    {"ui_log", "lines", ui_log},
};

}  // namespace

std::span<const shell::CommandRow> projects_commands() { return kRows; }

// Liveness is checked against the given data folder, whereas session_alive looks in the process's
// own. The lock is held until the build is done, so this waits for a window briefing being built
// and the other way round.
hub::Briefing build_shared_briefing(const std::filesystem::path& data, double now) {
  auto alive = [&data](std::string_view id) {
    auto sock = agent::session_socket_path(data, id);
    return sock && agent::live_host_pid(*sock).has_value();
  };
  std::lock_guard guard(briefing_lock());
  return hub::build_briefing(briefing_cache(), data, alive, now);
}

// Takes the lock so that entries are not trimmed away while a build is using them.
void trim_window_briefing_cache() {
  std::lock_guard guard(briefing_lock());
  hub::trim_briefing_cache(briefing_cache());
}

}  // namespace bm::app::commands
