#include "handover.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "agent/session_host.h"
#include "agent/session_record.h"
#include "agent/session_start.h"
#include "agent/stuck_mark.h"
#include "commands/command_support.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "mission/engine_labels.h"
#include "mission/issue_comment.h"
#include "mission/mission_save.h"
#include "project/folder_sessions.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "terminal_view.h"

namespace bm::app {

namespace fs = std::filesystem;

namespace {

std::mutex g_router_mutex;
CommentRouter g_router;  // guarded by g_router_mutex

constexpr int kUndeliveredTries = 3;

void log_issue(std::uint64_t issue, std::string_view what) {
  system::log_line("issue", fmt::format("#{} phone comment {}", issue, what));
}

const std::string* text_at(const mission::Mission& mission, std::string_view key) {
  const Json* value = mission.extra.find(key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::string cause_name(UndeliveredCause cause) {
  return cause == UndeliveredCause::no_agent ? "NoAgent" : "SessionStayed";
}

// A project context for the hub, with the project folder checked to exist.
std::expected<mission::Hub, std::string> checked_hub(const fs::path& hub) {
  auto project = commands::project_folder_checked(hub);
  if (!project) return std::unexpected(project.error());
  auto opened = mission::open_hub(hub);
  if (!opened) return std::unexpected(opened.error());
  opened->project_folder = *project;
  return opened;
}

// Keeps words that reached no agent for the line's next try, or for the user once
// trying again cannot help.
void retry_undelivered_words(const fs::path& hub, std::int64_t id, const std::string& words, UndeliveredCause cause) {
  auto stored = hub::read_mission_file(hub, id);
  if (!stored || stored->status != "running") return;
  int tries = 1;
  if (const Json* mark = stored->extra.find("undelivered"); mark && mark->is_object()) {
    auto it = mark->find("tries");
    if (it != mark->end() && it->is_number_integer()) tries = it->get<int>() + 1;
  }
  Json mark = Json::object();
  mark["words"] = words;
  mark["at"] = agent::now_since_2001();
  mark["tries"] = tries;
  stored->extra.set("undelivered", std::move(mark));
  if (cause == UndeliveredCause::session_stayed && tries < kUndeliveredTries) {
    system::log_line("mission", fmt::format("{} words for its agent reached none (its old session would not close): "
                                            "tried again in 1m00s (try {} of {})",
                                            id, tries, kUndeliveredTries));
  } else {
    stored->extra.set("forUser", true);
    bool korean = system::ui_is_korean();
    std::string reason =
        cause == UndeliveredCause::session_stayed
            ? (korean ? "앞 세션이 닫히지 않아 새 에이전트에게 전할 말을 여러 번 전하지 못했습니다"
                      : "Its old session would not close, so what a new agent was to be told reached none, again "
                        "and again")
            : (korean
                   ? "이 작업을 넘겨받을 에이전트가 없어 전할 말을 전하지 못했습니다(연결된 티켓이나 작업 폴더가 없음)"
                   : "No agent can take this mission (no linked ticket, agent or folder), so what it was to be "
                     "told reached none");
    std::string label = hub::issue_ticket_key(hub, id).value_or(fmt::format("#{}", id));
    std::string title = fmt::format(fmt::runtime(korean ? "{}: 에이전트에게 전할 말을 전하지 못해 멈췄습니다"
                                                        : "{}: what its agent was to be told reached none"),
                                    label);
    agent::mark_mission_stuck(hub, *stored, "undelivered", title, fmt::format("{}: {}", reason, words));
    system::log_line("mission", fmt::format("{} words for its agent reached none ({}, try {}): left for the user "
                                            "with an alert",
                                            id, cause_name(cause), tries));
  }
  if (auto saved = mission::save_mission(hub, std::move(*stored)); !saved)
    system::log_line("mission", fmt::format("{} undelivered words not kept: {}", id, saved.error()));
}

}  // namespace

void set_comment_router(CommentRouter router) {
  std::lock_guard lock(g_router_mutex);
  g_router = std::move(router);
}

CommentRouter comment_router() {
  std::lock_guard lock(g_router_mutex);
  return g_router;
}

CommentRouting route_comment_to_agent(const mission::Hub& project, std::uint64_t issue, std::string_view comment) {
  if (issue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(fmt::format("There is no issue #{}.", issue));
  auto routed = mission::route_issue_comment(project, static_cast<std::int64_t>(issue), comment);
  if (!routed) return std::unexpected(routed.error());
  if (!*routed) return std::optional<sessions::MissionSessionStart>();
  return sessions::mission_session_start(**routed);
}

std::optional<sessions::MissionSessionStart> prepare_words_start(const fs::path& hub, const mission::Mission& mission,
                                                                 const std::string& words) {
  std::error_code error;
  if (!mission.directory || mission.directory->empty() || !fs::is_directory(*mission.directory, error))
    return std::nullopt;
  auto context = mission::open_hub(hub);
  if (!context) return std::nullopt;
  // A mission handed to another engine carries that engine; its old agent's label then
  // names a different one, and the words go to a new agent of the new engine.
  std::optional<std::string> engine;
  if (const std::string* named = text_at(mission, "engine")) engine = *named;
  std::optional<std::string> label_engine = mission.agent ? mission::engine_from_label(*mission.agent) : std::nullopt;
  sessions::MissionSessionStart start;
  if (mission.agent && !mission.agent->empty() && (!engine || engine == label_engine)) {
    start.author = *mission.agent;
    start.engine = engine ? *engine : label_engine.value_or("");
  } else if (engine) {
    start.author = mission::new_agent_label(*engine);
    start.engine = *engine;
  }
  if (start.author.empty() || start.engine.empty()) return std::nullopt;
  start.mission = static_cast<std::uint64_t>(mission.id);
  if (const std::string* effort = text_at(mission, "effort")) start.effort = *effort;
  start.directory = *mission.directory;
  start.prompt = words;
  start.hub = hub.string();
  start.project_folder = context->project_folder.string();
  if (auto issue = hub::find_issue_number(hub, mission.id); issue && *issue > 0)
    start.issue = static_cast<std::uint64_t>(*issue);
  return start;
}

void clear_undelivered_words(const fs::path& hub, std::int64_t id) {
  auto stored = hub::read_mission_file(hub, id);
  if (!stored || !stored->extra.remove("undelivered")) return;
  if (auto saved = mission::save_mission(hub, std::move(*stored)); !saved)
    system::log_line("mission", fmt::format("{} delivered words not cleared: {}", id, saved.error()));
  system::log_line("mission", fmt::format("{} words kept for its agent reached it", id));
}

HandoverServices default_handover_services() {
  HandoverServices services;
  services.route_comment = [](const mission::Hub& project, std::uint64_t issue,
                              std::string_view comment) -> CommentRouting {
    CommentRouter router = comment_router();
    if (!router) return std::unexpected(std::string("no mission engine is running."));
    return router(project, issue, comment);
  };
  services.prepare_words_start = prepare_words_start;
  services.retry_undelivered_words = retry_undelivered_words;
  services.clear_undelivered_words = clear_undelivered_words;
  services.release_terminal_connections = [](const std::string& session) { drop_terminal_attachment(session); };
  services.close_session_tab = project::close_session;
  services.start_mission_session = [](sessions::MissionSessionStart start) {
    return sessions::start_mission_session(std::move(start));
  };
  return services;
}

void hand_phone_comment_to_agent(const fs::path& hub, std::uint64_t issue, const std::string& comment) {
  hand_phone_comment_to_agent(hub, issue, comment, default_handover_services());
}

void hand_phone_comment_to_agent(const fs::path& hub, std::uint64_t issue, const std::string& comment,
                                 const HandoverServices& services) {
  auto project = checked_hub(hub);
  if (!project) {
    log_issue(issue, fmt::format("not handed on: {}", project.error()));
    return;
  }
  auto routed = services.route_comment(*project, issue, comment);
  if (!routed) {
    log_issue(issue, fmt::format("not handed on: {}", routed.error()));
    return;
  }
  if (!*routed) return;
  log_issue(issue, "handed to its agent");
  (void)services.start_mission_session(std::move(**routed));
}

std::expected<void, std::string> hand_window_comment_to_agent(const fs::path& project, const fs::path& hub,
                                                              std::int64_t issue, std::string_view comment) {
  return hand_window_comment_to_agent_using(project, hub, issue, comment, default_handover_services());
}

std::expected<void, std::string> hand_window_comment_to_agent_using(const fs::path& project, const fs::path& hub,
                                                                    std::int64_t issue, std::string_view comment,
                                                                    const HandoverServices& services) {
  auto context = mission::open_hub(hub);
  if (!context) return std::unexpected(context.error());
  context->project_folder = project;
  auto routed = services.route_comment(*context, static_cast<std::uint64_t>(std::max<std::int64_t>(issue, 0)), comment);
  if (!routed) return std::unexpected(routed.error());
  if (*routed) (void)services.start_mission_session(std::move(**routed));
  return {};
}

bool hand_words_to_mission_agent(const fs::path& hub, const mission::Mission& mission, const std::string& words) {
  return hand_words_to_mission_agent(hub, mission, words, default_handover_services());
}

bool hand_words_to_mission_agent(const fs::path& hub, const mission::Mission& mission, const std::string& words,
                                 const HandoverServices& services) {
  auto start = services.prepare_words_start(hub, mission, words);
  if (!start) {
    services.retry_undelivered_words(hub, mission.id, words, UndeliveredCause::no_agent);
    return false;
  }
  if (!mission.agent || *mission.agent != start->author) {
    const fs::path data = system::data_dir();
    auto guard = agent::folder_session_lock(hub, mission.id);
    std::optional<std::string> old = sessions::awake_sessions(data, hub, mission.id);
    if (!old && mission.agent) old = sessions::folder_sessions(data, *mission.agent, hub);
    if (old) {
      services.release_terminal_connections(*old);
      auto closed = services.close_session_tab(data, *old);
      // A close that failed while the old host is already gone counts as closed.
      if (!closed && agent::live_host_pid(data / "sessions" / *old / "sock")) {
        system::log_line("mission", fmt::format("mission {}: previous session {} did not close before handoff to {}; "
                                                "keeping single session",
                                                mission.id, *old, start->author));
        services.retry_undelivered_words(hub, mission.id, words, UndeliveredCause::session_stayed);
        return true;
      }
    }
  }
  (void)services.start_mission_session(std::move(*start));
  services.clear_undelivered_words(hub, mission.id);
  return true;
}

}  // namespace bm::app
