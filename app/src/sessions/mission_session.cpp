/*
 * Takes a prepared start and finds the least costly way to get its prompt to an agent. It tries
 * the author's live session in the hub, then a live session of the mission, then a sleeping desk
 * session, then a new terminal session, and at last a queued run without a window. The first way
 * that works ends the search, while a missing program or a refusal as root fails the mission
 * instead of going on. Session lookups read the records under the data folder, and the outward
 * steps go through MissionSessionServices, so a caller can replace them.
 */
#include "sessions/mission_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "agent/agents_md.h"
#include "agent/cmdline.h"
#include "agent/engine_install.h"
#include "agent/session_command.h"
#include "agent/session_helpers.h"
#include "agent/session_host.h"
#include "agent/session_record.h"
#include "agent/session_workflow.h"
#include "agent/terminal_client_typing.h"
#include "mission/launch/approval.h"
#include "mission/watchdog/start_failure.h"
#include "bodies/mission_services.h"
#include "sessions/headless_queue.h"
#include "sessions/headless_run.h"
#include "sessions/session_utils.h"
#include "system/log.h"
#include "system/paths.h"

namespace bm::app::sessions {

namespace fs = std::filesystem;

// A negative mission is dropped and a negative issue becomes 0, which stands for no issue from
// here on. Both would otherwise turn into huge numbers in the unsigned fields.
MissionSessionStart mission_session_start(const mission::IssueStartPlan& plan, const std::optional<std::string>& model) {
  MissionSessionStart start;
  if (plan.mission && *plan.mission >= 0) start.mission = static_cast<std::uint64_t>(*plan.mission);
  start.engine = plan.engine;
  start.effort = plan.effort.empty() ? "default" : plan.effort;
  start.directory = plan.folder.string();
  start.prompt = plan.prompt;
  start.author = plan.agent_label;
  start.hub = plan.hub_folder;
  start.project_folder = plan.project_folder;
  start.model = model;
  start.issue = plan.issue >= 0 ? static_cast<std::uint64_t>(plan.issue) : 0;
  return start;
}

// Takes the start by value and empties it by moving. A caller that still needs its own start must
// pass a copy.
agent::SessionLaunch mission_session_request(MissionSessionStart start) {
  agent::SessionLaunch launch;
  // Issue 0 is "no issue": a session must not record a ticket that does not exist.
  if (start.issue != 0) launch.issue = static_cast<std::int64_t>(start.issue);
  if (start.mission) launch.mission = static_cast<std::int64_t>(*start.mission);
  launch.engine = std::move(start.engine);
  launch.effort = std::move(start.effort);
  launch.cwd = std::move(start.directory);
  launch.project = std::move(start.project_folder);
  launch.hub = std::move(start.hub);
  launch.name = std::move(start.author);
  launch.request = std::move(start.prompt);
  if (start.model) launch.env.emplace_back("BRINDLEMOR_MODEL", std::move(*start.model));
  return launch;
}

namespace {

// A session counts as asleep when "slept" holds a non-empty string; a missing field, another type
// or an empty string means awake.
bool asleep(const Json& record) {
  auto it = record.find("slept");
  return it != record.end() && it->is_string() && !it->get<std::string>().empty();
}

std::string text_of(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The folders are sorted by path before any is tested, because directory order is unspecified and
// the same records should give the same session each time. Records that cannot be read or are not
// objects are passed over, so the predicate can look up fields without checking the type.
template <typename Keep>
std::optional<std::string> first_session(const fs::path& data, Keep keep) {
  std::error_code error;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(data / "sessions", error), end; !error && it != end; it.increment(error))
    folders.push_back(it->path());
  std::sort(folders.begin(), folders.end());
  for (const auto& folder : folders) {
    auto record = agent::read_session_meta(folder);
    if (record && record->is_object() && keep(folder, *record)) return folder.filename().string();
  }
  return std::nullopt;
}


}  // namespace

// Builds the normal command first and then adds the resume arguments to it, so an engine without a
// command yields none here too. The helper is also told whether a request is present, since the
// command was already built with it.
agent::ResumeCommandBuilder resume_builder(agent::CommandBuilder command) {
  return [command = std::move(command)](const std::string& engine, const std::string& conversation,
                                        const std::string& cwd, const std::string& request, const fs::path& mcp,
                                        const fs::path& zor, const fs::path& ipc)
             -> std::optional<std::vector<std::string>> {
    auto args = command(engine, request, agent::ToolContext{mcp.string(), zor.string(), ipc.string()});
    if (!args) return std::nullopt;
    return agent::append_resume_args(engine, std::move(*args), !request.empty(), conversation, cwd, true);
  };
}

// An empty author would match records that lack the field, since text_of gives an empty string for
// those, so it is refused up front. The host is looked up last, only for a record that already
// fits by author, hub and sleep state.
std::optional<std::string> folder_sessions(const fs::path& data, const std::string& author, const fs::path& hub) {
  if (author.empty() || hub.empty()) return std::nullopt;
  return first_session(data, [&](const fs::path& folder, const Json& record) {
    return text_of(record, "author") == author && !text_of(record, "hub").empty() &&
           system::same_path(fs::path(text_of(record, "hub")), hub) && !asleep(record) &&
           agent::live_host_pid(folder / "sock").has_value();
  });
}

// Says nothing about the host: a record left by a dead session can be returned.
// start_mission_session therefore compares the id with the live one before using it.
std::optional<std::string> awake_sessions(const fs::path& data, const fs::path& hub, std::int64_t mission) {
  return first_session(data, [&](const fs::path&, const Json& record) {
    return agent::session_for_mission(record, hub, mission) && !asleep(record);
  });
}

MissionSessionServices default_mission_session_services() {
  MissionSessionServices services;
  services.zor = [] { return agent::find_zor_binary(); };
  services.rules = [](const fs::path& data) { return agent::deliver_agent_rules(data); };
  services.command = [](const std::string& approval, const agent::RulesDelivery& rules) -> agent::CommandBuilder {
    return [approval, rules](const std::string& engine, const std::string& request, const agent::ToolContext& context) {
      return agent::interactive_agent_argv(engine, request, approval, context, rules);
    };
  };
  services.run_headless = [](HeadlessRun run) { (void)run_agent_headless(run.start, run.data, run.approval); };
  services.start_failed = [](const std::string& project) {
    bodies::notify_missions_changed(project, {"missions", "issues"});
  };
  return services;
}

std::optional<std::string> start_mission_session(MissionSessionStart start) {
  static const MissionSessionServices services = default_mission_session_services();
  return start_mission_session(std::move(start), services);
}

// The order of the steps matters: both searches for a live session come before anything is woken
// or started, so a second agent is not launched beside one already at work.
std::optional<std::string> start_mission_session(MissionSessionStart start, const MissionSessionServices& services) {
  const fs::path data = system::data_dir();
  const std::string approval = mission::approval_mode(data);
  const std::string author = start.author;
  const std::uint64_t issue = start.issue;

  // Held until the function returns, so the search for a live session and the start of a new one
  // fall under the same lock. Without it two starts of one mission could both find nothing and
  // both launch. A start lacking a mission or hub takes no lock.
  std::optional<agent::FolderSessionGuard> guard;
  bool mission_in_hub = start.mission && !start.hub.empty();
  auto mission = start.mission ? static_cast<std::int64_t>(*start.mission) : 0;
  if (mission_in_hub) guard.emplace(agent::folder_session_lock(start.hub, mission));

  // Matches on author and hub alone, so the request may go to a session that works on another
  // mission or issue. The typing runs on its own thread; the id is returned before its outcome is
  // known.
  if (auto same = folder_sessions(data, author, start.hub)) {
    system::log_line("issue", fmt::format("#{} request typed into {}'s live session {}", issue, author, *same));
    deliver_typed_request(data, *same, start.prompt);
    return same;
  }

  if (mission_in_hub) {
    if (auto live = agent::live_sessions_for(data, start.hub, mission, 15)) {
      // The prompt is typed only if the live session is also the first awake one and belongs to
      // the same author. Otherwise the start ends below with the live session's id and the prompt
      // is not typed.
      auto awake = awake_sessions(data, start.hub, mission);
      if (awake && *awake == *live) {
        auto owner = agent::session_author(data, *live);
        if (owner && *owner == author) {
          system::log_line("issue", fmt::format("#{} request typed into mission {}'s live session {}", issue,
                                                *start.mission, *live));
          deliver_typed_request(data, *live, start.prompt);
          return live;
        }
      }
      system::log_line("mission",
                       fmt::format("prevented duplicate session for mission {}: reusing active session {} instead "
                                   "of starting {}",
                                   *start.mission, *live, author));
      return live;
    }
  }

  auto desk = agent::desktop_sessions(data, author);
  auto zor = services.zor();
  if (desk && zor) {
    auto rules = services.rules(data);
    // The wake carries the prompt with it, so success needs no separate typing. A failure is only
    // logged, and the start goes on to a new terminal session.
    auto woken = agent::wake_sleeping_session(data, *zor, *desk, start.prompt,
                                              resume_builder(services.command(mission::approval_mode(data), rules)));
    if (woken) return desk;
    system::log_line("issue", fmt::format("#{} sleeping session {} of {} could not be woken: {}", issue, *desk, author,
                                          woken.error()));
  }

  if (zor) {
    auto rules = services.rules(data);
    // Works on a copy, because the start is still needed below if the terminal cannot be opened.
    auto request = mission_session_request(start);
    auto started = agent::start_agent_session(data, *zor, request, std::nullopt, true, services.command(approval, rules));
    if (started) {
      system::log_line("issue", fmt::format("#{} agent {} started in terminal session {}", issue, author, *started));
      return *started;
    }
    // Without its program, or refused as root, the agent cannot run without a window
    // either: the mission is failed at its start, where the user sees it, rather than
    // left in progress.
    if (agent::is_agent_missing_text(started.error()) || agent::is_claude_root_refusal(started.error())) {
      system::log_line("issue", fmt::format("#{} agent {} not started: {}", issue, author, started.error()));
      if (mission_in_hub) {
        // Recorded only for a mission with a hub. If the error cannot be stored, that is logged
        // and the window is still told to refresh.
        auto failed = mission::fail_mission_start(start.hub, mission, start.engine,
                                                  agent::agent_missing_sentence(started.error()), std::nullopt, "");
        if (!failed)
          system::log_line("mission", fmt::format("{} could not keep its start error: {}", mission, failed.error()));
        if (services.start_failed) services.start_failed(start.project_folder);
      }
      return std::nullopt;
    }
    system::log_line("issue", fmt::format("#{} agent {} could not start in a terminal ({}): it runs without a window",
                                          issue, author, started.error()));
  }

  // The key is built before start is moved into the job. Issue 12 in /w/hub gives "/w/hub#12", and
  // runs without an issue share "/w/hub#0", so they queue behind one another.
  std::string key = fmt::format("{}#{}", start.hub, issue);
  // The lambda is mutable because it moves its captured run out, which makes it good for a single
  // call.
  bool worker = headless_agent_queue(key, [run = HeadlessRun{std::move(start), data, approval},
                                          runner = services.run_headless]() mutable { runner(std::move(run)); });
  // Uses the copies of issue and author taken at the top, since start has been moved from by now.
  system::log_line("issue", fmt::format("#{} agent {} {} without a window", issue, author,
                                        worker ? "started" : "queued behind the one at work"));
  return std::nullopt;
}

}  // namespace bm::app::sessions
