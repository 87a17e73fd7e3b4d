/*
 * Answers the window's commands for terminal sessions: starting, sleeping, waking and ending them,
 * installing agent tools, reopening past conversations, and watching or stopping subagents. A
 * handler that takes arguments reads them first and returns at the first bad one, then resolves
 * the project or session to checked folders, calls the agent layer and turns the result into JSON.
 * Failures travel back as text in std::unexpected. Sleep, wake, end, the blank screen check and
 * the conversation commands do their work inside run_blocking. The state kept here between calls
 * is the set of subagent scan states, shared under one mutex.
 */
#include "commands/sessions.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "agent/account_folders.h"
#include "agent/agents_md.h"
#include "agent/blank_screen.h"
#include "agent/cmdline.h"
#include "agent/engine.h"
#include "agent/engine_install.h"
#include "agent/session_close.h"
#include "agent/session_helpers.h"
#include "agent/past_conversations.h"
#include "agent/session_list.h"
#include "agent/session_record.h"
#include "agent/session_sleep.h"
#include "agent/session_start.h"
#include "agent/sleeping_sessions.h"
#include "agent/subagents.h"
#include "agent/usage_resume.h"
#include "commands/command_support.h"
#include "deep_links.h"
#include "system/memory_release.h"
#include "mission/launch/approval.h"
#include "run_modes.h"
#include "sessions/mission_session.h"
#include "sessions/session_utils.h"
#include "shell/args.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "task_frame.h"
#include "terminal_view.h"
#include "work_folder.h"

namespace bm::app::commands {
namespace {

namespace fs = std::filesystem;
using shell::CommandResult;
using shell::optional_arg;
using shell::required_arg;

// The language is asked for on each call, so the sentence follows a language change made while the
// app runs. Starting, installing, waking and resuming share it and so fail with the same words.
std::string no_zor_text() {
  return system::ui_is_korean() ? "터미널 세션을 시작할 brindlemor-zor가 앱에 없습니다."
                                : "The app has no brindlemor-zor to start terminal sessions with.";
}

// The agent tool's interactive command line under the user's approval mode; sessions
// started from the window get no extra rules, as mission sessions do not.
agent::CommandBuilder interactive_builder(const fs::path& data) {
  // The approval mode is read once, when the builder is made, and the lambda keeps that copy. A
  // mode changed later reaches only builders made after the change, so make a new builder for each
  // launch instead of storing one.
  return [approval = mission::approval_mode(data)](const std::string& engine, const std::string& request,
                                                  const agent::ToolContext& context) {
    return agent::interactive_agent_argv(engine, request, approval, context, agent::RulesDelivery{});
  };
}

CommandResult sessions_command(const Json&) {
  Json rows = Json::array();
  // Rows that are neither alive nor asleep are left out. With no row left the answer is an empty
  // array, not null, because the list starts as Json::array().
  for (const auto& row : agent::find_subagent_sessions(system::data_dir()))
    if (row.alive || row.asleep) rows.push_back(agent::session_row_json(row));
  return rows;
}

// Everything that can be missing (project folder, work folder, hub, brindlemor-zor) is resolved
// before the launch is filled in, so a failure in any of them returns with no session started.
CommandResult start_session(const Json& args) {
  constexpr std::string_view kName = "start_session";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto engine = required_arg<std::string>(args, "engine", kName);
  if (!engine) return std::unexpected(engine.error());
  auto directory = optional_arg<std::string>(args, "directory", kName);
  // There are two layers here: the outer check catches an argument that could not be read, while a
  // directory that was not given stays an empty optional and goes to project_work_folder as such.
  if (!directory) return std::unexpected(directory.error());

  auto project_folder = find_project_folder(*project);
  if (!project_folder) return std::unexpected(project_folder.error());
  auto folder = project_work_folder(*project, *directory);
  if (!folder) return std::unexpected(folder.error());
  auto hub = hub_dir_of_project(*project);
  if (!hub) return std::unexpected(hub.error());
  auto zor = agent::find_zor_binary();
  if (!zor) return std::unexpected(no_zor_text());

  const fs::path data = system::data_dir();
  agent::SessionLaunch launch;
  launch.engine = *engine;
  // Only the effort is taken from the resolved choice; the engine stays the one the window asked
  // for.
  launch.effort = agent::resolve_agent_choice(*hub, *engine, std::nullopt).effort;
  // The working folder and the project can differ: cwd depends on the optional directory, while
  // project stays the project's own folder.
  launch.cwd = folder->string();
  launch.project = project_folder->string();
  launch.hub = hub->string();
  launch.name = agent::new_session_name(*engine);
  agent::CommandBuilder builder = interactive_builder(data);
  // Both conditions must hold: only a "shell" session is switched to the measuring program, and
  // other engines keep the interactive builder. The replacement ignores its three arguments, so
  // the approval mode plays no part in it.
  if (measure_desk_list() && *engine == "shell") {
    system::log_line("measure", "desk terminal started with the measuring program");
    builder = [](const std::string&, const std::string&, const agent::ToolContext&) {
      return std::optional<std::vector<std::string>>(measuring_terminal_program());
    };
  }
  auto started = agent::start_agent_session(data, *zor, launch, std::nullopt, false, builder);
  if (!started) return std::unexpected(started.error());
  return Json(*started);
}

// An agent tool's one-click install: its install command in a terminal tab (the session
// id answers), or its download page in the browser ("" answers).
CommandResult install_agent(const Json& args) {
  constexpr std::string_view kName = "install_agent";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto engine = required_arg<std::string>(args, "engine", kName);
  if (!engine) return std::unexpected(engine.error());
  auto log = [](const std::string& line) { system::log_line("agent-cli", line); };
  // An empty plan means no install is known for this engine. Otherwise the plan holds either a
  // page to open or a command to run, and the two get_if calls below tell them apart.
  auto plan = agent::agent_install_command(*engine);
  if (!plan) {
    log(fmt::format("{}: no one-click install known", *engine));
    return std::unexpected(system::ui_is_korean() ? "이 에이전트는 자동 설치를 지원하지 않습니다."
                                                  : "This agent has no one-click install.");
  }
  // Set on two routes: the plan is itself a page, or the plan is an npm command and npm cannot be
  // found. Either way the browser branch below takes over and no terminal is started.
  std::optional<std::string> page;
  if (const auto* shown = std::get_if<agent::InstallPage>(&*plan)) page = shown->address;
  const auto* command = std::get_if<agent::InstallCommand>(&*plan);
  // Only the first word of the command is looked at. For a command beginning with "npm" and no npm
  // on the agent search path, the page becomes the Node.js download, since the command could not
  // run. The argv must hold at least one word, because front() is undefined on an empty vector.
  if (command && command->argv.front() == "npm" && !agent::program_on_search_path(agent::agent_search_path(), "npm")) {
    log(fmt::format("{}: npm is not installed; opening Node.js download page instead of terminal install", *engine));
    page = "https://nodejs.org/en/download";
  }
  if (page) {
    log(fmt::format("{}: opening its download page {}", *engine, *page));
    // This route ends before the project and brindlemor-zor are looked up, so a page opens even
    // when either of them would fail.
    open_external_url(*page);
    return Json("");
  }
  // Before the first project (the first-run dialog) the install runs in the home folder.
  fs::path folder = system::home_dir();
  std::string hub_text;
  // An empty project keeps the home folder as cwd and leaves both the hub and the launch's project
  // empty. A project that is named but not found is an error; it does not fall back to the home
  // folder.
  if (!project->empty()) {
    auto project_folder = find_project_folder(*project);
    if (!project_folder) return std::unexpected(project_folder.error());
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    folder = *project_folder;
    hub_text = hub->string();
  }
  auto zor = agent::find_zor_binary();
  if (!zor) return std::unexpected(no_zor_text());
  log(fmt::format("{}: installing with `{}` in a terminal tab", *engine, fmt::join(command->argv, " ")));
  agent::SessionLaunch launch;
  // The session is launched as "shell", not as the engine being installed, and the builder passed
  // below supplies the install command as its argv.
  launch.engine = "shell";
  launch.effort = "";
  launch.cwd = folder.string();
  launch.project = project->empty() ? std::string() : folder.string();
  launch.hub = hub_text;
  launch.name = agent::new_session_name("shell");
  // The builder holds its own copy of the argv, because `command` only points into the local plan.
  // It ignores the engine and request it is given.
  auto started = agent::start_agent_session(
      system::data_dir(), *zor, launch, std::nullopt, false,
      [argv = command->argv](const std::string&, const std::string&, const agent::ToolContext&) {
        return std::optional<std::vector<std::string>>(argv);
      });
  if (!started) return std::unexpected(started.error());
  return Json(*started);
}

// The order is: detach the view, cancel a pending resume, then put the session to sleep. If either
// later step fails, the error is returned with the view already detached, so the caller cannot
// take an error to mean that nothing changed.
CommandResult sleep_session(const Json& args) {
  constexpr std::string_view kName = "sleep_session";
  auto id = required_arg<std::string>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  auto screen = required_arg<std::string>(args, "screen", kName);
  if (!screen) return std::unexpected(screen.error());
  // The view lets go before the blocking work, so it stops receiving even when that fails.
  drop_terminal_attachment(*id);
  // The lambda captures the locals by reference, here and in the other run_blocking calls, so it
  // depends on run_blocking finishing the work before it returns. Work that outlived the call
  // would need copies.
  return run_blocking(kName, [&]() -> CommandResult {
    auto data = system::data_dir();
    // A resume that cannot be cancelled stops the command here, before put_session_to_sleep is
    // reached.
    if (auto cancelled = agent::cancel_session_resume(data, *id); !cancelled)
      return std::unexpected(cancelled.error());
    auto slept = agent::put_session_to_sleep(data, *id, *screen);
    if (!slept) return std::unexpected(slept.error());
    // Null is the whole answer on success; wake_session and end_session answer the same way.
    return Json(nullptr);
  });
}

CommandResult wake_session(const Json& args) {
  constexpr std::string_view kName = "wake_session";
  auto id = required_arg<std::string>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  // Checked ahead of the blocking part, so without brindlemor-zor a pending resume is left
  // uncancelled.
  auto zor = agent::find_zor_binary();
  if (!zor) return std::unexpected(no_zor_text());
  return run_blocking(kName, [&]() -> CommandResult {
    auto data = system::data_dir();
    if (auto cancelled = agent::cancel_session_resume(data, *id); !cancelled)
      return std::unexpected(cancelled.error());
    // The interactive builder is made at this point, so the approval mode is the one in force at
    // waking, not the one from when the session was first started. resume_builder wraps it before
    // it is handed on.
    auto woken = agent::wake_sleeping_session(data, *zor, *id, "", sessions::resume_builder(interactive_builder(data)));
    if (!woken) return std::unexpected(woken.error());
    return Json(nullptr);
  });
}

CommandResult end_session(const Json& args) {
  constexpr std::string_view kName = "end_session";
  auto id = required_arg<std::string>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  // Same order as in sleep_session: the attachment goes first and stays dropped even if the cancel
  // or the close below fails.
  drop_terminal_attachment(*id);
  return run_blocking(kName, [&]() -> CommandResult {
    auto data = system::data_dir();
    if (auto cancelled = agent::cancel_session_resume(data, *id); !cancelled)
      return std::unexpected(cancelled.error());
    auto closed = agent::close_session_tab(data, *id);
    if (!closed) return std::unexpected(closed.error());
    return Json(nullptr);
  });
}

CommandResult blank_screen(const Json& args) {
  constexpr std::string_view kName = "blank_screen";
  auto id = required_arg<std::string>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  // Unlike sleeping or ending, this check leaves the terminal attachment and any pending resume
  // alone.
  return run_blocking(kName, [&]() -> CommandResult {
    auto state = agent::blank_screen_state(system::data_dir(), *id);
    if (!state) return std::unexpected(state.error());
    return agent::blank_screen_json(*state);
  });
}

CommandResult sleeping_sessions(const Json& args) {
  auto path = required_arg<std::string>(args, "path", "sleeping_sessions");
  if (!path) return std::unexpected(path.error());
  Json list = Json::array();
  // An empty path becomes no project at all, instead of a project called "". A path such as
  // "/work/a" is passed on as that text, without a project lookup.
  const std::optional<std::string> project = path->empty() ? std::nullopt : std::optional(*path);
  for (const auto& session : agent::list_sleeping_sessions(system::data_dir(), project))
    list.push_back(agent::sleeping_session_json(session));
  return list;
}

// Answers from the screen kept for the session and does not wake it.
CommandResult sleeping_screen(const Json& args) {
  auto id = required_arg<std::string>(args, "id", "sleeping_screen");
  if (!id) return std::unexpected(id.error());
  Json screen = agent::screen_lines_json(agent::read_kept_screen(system::data_dir(), *id));
  // A kept screen can be large; its parse is handed back to the system soon after.
  system::release_memory_after_task();
  return screen;
}

CommandResult past_conversations(const Json& args) {
  constexpr std::string_view kName = "past_conversations";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto query = required_arg<std::string>(args, "query", kName);
  if (!query) return std::unexpected(query.error());
  // The project lookups run inside the blocking part too, so an unknown project is reported from
  // there.
  return run_blocking(kName, [&]() -> CommandResult {
    auto folder = find_project_folder(*project);
    if (!folder) return std::unexpected(folder.error());
    const fs::path data = system::data_dir();
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    // Takes both the hub and the project folder, so a project lacking either one returns an error
    // instead of a partial list. The query is passed on untouched, even when empty.
    auto list = agent::list_past_conversations(data, *hub, *folder, *query, agent::agent_config_dirs());
    Json answer = agent::conversation_list_json(list);
    // The tools' history files are read whole line by line; the heap goes back soon after.
    system::release_memory_after_task();
    return answer;
  });
}

CommandResult resume_conversation(const Json& args) {
  constexpr std::string_view kName = "resume_conversation";
  auto project = required_arg<std::string>(args, "project", kName);
  if (!project) return std::unexpected(project.error());
  auto engine = required_arg<std::string>(args, "engine", kName);
  if (!engine) return std::unexpected(engine.error());
  auto id = required_arg<std::string>(args, "id", kName);
  if (!id) return std::unexpected(id.error());
  return run_blocking(kName, [&]() -> CommandResult {
    auto folder = find_project_folder(*project);
    if (!folder) return std::unexpected(folder.error());
    auto hub = hub_dir_of_project(*project);
    if (!hub) return std::unexpected(hub.error());
    // The whole choice is handed on, where start_session takes only its effort.
    agent::AgentChoice choice = agent::resolve_agent_choice(*hub, *engine, std::nullopt);
    const fs::path data = system::data_dir();
    auto zor = agent::find_zor_binary();
    if (!zor) return std::unexpected(no_zor_text());
    // Rules are delivered only when a session is woken or started, not when one is open.
    agent::CommandBuilderSource commands = [](const fs::path& data) -> agent::CommandBuilder {
      // The captures are evaluated when the outer lambda is called, not when it is defined.
      // Reading the approval mode and delivering the rules therefore wait until
      // resume_past_conversation asks for a builder. Passing a finished builder instead would
      // deliver the rules on every call.
      return [approval = mission::approval_mode(data), rules = agent::deliver_agent_rules(data)](
                 const std::string& engine, const std::string& request, const agent::ToolContext& context) {
        return agent::interactive_agent_argv(engine, request, approval, context, rules);
      };
    };
    auto session = agent::resume_past_conversation(data, *zor, *hub, *folder, *engine, *id, choice,
                                                   agent::agent_config_dirs(), commands);
    if (!session) return std::unexpected(session.error());
    return Json(*session);
  });
}

// Used for a refused session folder and for a refused transcript alike, so the window is not told
// which one failed; the log line names the paths.
std::string not_a_session_folder_text() {
  return system::ui_is_korean() ? "세션 폴더가 아닙니다." : "That is not a session folder.";
}

// The scan states of the last few sessions asked about: a session keeps its place from
// when it was added, so the earliest goes first when a fifth one comes.
struct SubagentTrackers {
  // Guards the deque and the scan states inside it, as a scan works directly on the stored entry.
  std::mutex lock;
  // Keyed by the ipc text exactly as the window sent it, so two spellings of one folder take two
  // places.
  std::deque<std::pair<std::string, agent::SubagentScanState>> states;
};

// The static is built on the first call, which C++ makes safe across threads, and the same object
// serves every later call.
SubagentTrackers& subagent_trackers() {
  static SubagentTrackers trackers;
  return trackers;
}

CommandResult subagents_command(const Json& args) {
  constexpr std::string_view kName = "subagents";
  auto ipc = required_arg<std::string>(args, "ipc", kName);
  if (!ipc) return std::unexpected(ipc.error());
  auto transcript = optional_arg<std::string>(args, "transcript", kName);
  if (!transcript) return std::unexpected(transcript.error());
  // A transcript that is absent and one that is empty are treated alike from here on.
  std::string transcript_text = transcript->value_or("");

  const fs::path data = system::data_dir();
  auto folder = sessions::checked_session_ipc_dir(data, fs::path(*ipc));
  std::optional<fs::path> checked;
  bool refused = !folder;
  // The transcript is checked against the session folder, so this runs only once the folder has
  // passed. A good folder with an empty transcript goes on with `checked` empty; a good folder
  // with a bad transcript is refused; a bad folder is refused without looking at the transcript.
  if (folder && !transcript_text.empty()) {
    checked = sessions::checked_transcript_path(data, system::home_dir(), *folder, fs::path(transcript_text));
    refused = !checked;
  }
  if (refused) {
    // Dumping the texts as JSON quotes and escapes them, so a line break in a path cannot split
    // the log line.
    system::log_line("subagents", fmt::format("read refused: {} or {} is not a session path", Json(*ipc).dump(),
                                              Json(transcript_text).dump()));
    return std::unexpected(not_a_session_folder_text());
  }

  auto& trackers = subagent_trackers();
  // Held until the function returns, scan included: `found` points into the deque, and another
  // call could push that entry out meanwhile. The cost is that scans of different sessions wait
  // for each other.
  std::lock_guard guard(trackers.lock);
  auto found = std::find_if(trackers.states.begin(), trackers.states.end(),
                            [&](const auto& entry) { return entry.first == *ipc; });
  if (found == trackers.states.end()) {
    // Room is made before adding, so the deque never exceeds four. With A, B, C and D held, a call
    // for E drops A even if A was asked about a moment ago, and A's next call begins with a fresh
    // state.
    if (trackers.states.size() >= 4) trackers.states.pop_front();
    trackers.states.emplace_back(*ipc, agent::SubagentScanState{});
    // Adding to a deque invalidates its iterators, so `found` must be taken again.
    found = std::prev(trackers.states.end());
  }
  // Wall clock time in seconds since the Unix epoch, with fractions.
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto rows = agent::scan_session_subagents(found->second, *folder, checked, now, agent::subagent_homes());
  Json answer = Json::array();
  for (const auto& row : rows) answer.push_back(agent::subagent_row_json(row));
  return answer;
}

CommandResult stop_subagents(const Json& args) {
  constexpr std::string_view kName = "stop_subagents";
  auto ipc = required_arg<std::string>(args, "ipc", kName);
  if (!ipc) return std::unexpected(ipc.error());
  auto ids = required_arg<std::vector<std::string>>(args, "ids", kName);
  if (!ids) return std::unexpected(ids.error());
  auto folder = sessions::checked_session_ipc_dir(system::data_dir(), fs::path(*ipc));
  if (!folder) {
    system::log_line("subagents", fmt::format("stop refused: {} is not a session folder", Json(*ipc).dump()));
    return std::unexpected(not_a_session_folder_text());
  }
  // Works on the checked folder and takes no tracker lock, so a stop does not wait for a running
  // scan. The stored scan states are left as they are.
  auto stopped = agent::stop_subagent_ids(*folder, *ids);
  if (!stopped) return std::unexpected(stopped.error());
  return Json(*stopped);
}

// Each row gives the command name, its argument names joined by commas, and the handler. The names
// repeat the strings the handlers read, so a renamed argument must change in both places.
const shell::CommandRow kRows[] = {
    {"sessions", "", sessions_command},
    {"start_session", "project,engine,directory", start_session},
    {"install_agent", "project,engine", install_agent},
    {"sleep_session", "id,screen", sleep_session},
    {"wake_session", "id", wake_session},
    {"end_session", "id", end_session},
    {"blank_screen", "id", blank_screen},
    {"sleeping_sessions", "path", sleeping_sessions},
    {"sleeping_screen", "id", sleeping_screen},
    {"past_conversations", "project,query", past_conversations},
    {"resume_conversation", "project,engine,id", resume_conversation},
    {"subagents", "ipc,transcript", subagents_command},
    {"stop_subagents", "ipc,ids", stop_subagents},
};

}  // namespace

// The span points at a static array, so it stays valid for as long as the program runs.
std::span<const shell::CommandRow> sessions_commands() { return kRows; }

}  // namespace bm::app::commands
