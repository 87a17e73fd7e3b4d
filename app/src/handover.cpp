/*
 * Gets a user's words to the agent of a mission, from an issue comment or as text for a known
 * mission. A comment goes through the installed CommentRouter, which answers with an error, with
 * nothing to start, or with a ready session start. Words for a known mission skip the router:
 * prepare_words_start picks the agent, and an old session under another label is closed before the
 * new one starts. The outside steps are reached through HandoverServices, and the overloads
 * without that argument use default_handover_services.
 */
#include "handover.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "agent/engine_labels.h"
#include "agent/session_host.h"
#include "agent/session_record.h"
#include "agent/session_start.h"
#include "commands/command_support.h"
#include "hub/issue_store.h"
#include "hub/mission_files.h"
#include "hub/mission_save.h"
#include "merge/send_back.h"
#include "mission/board/issue_comment.h"
#include "project/folder_sessions.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/shared_value.h"
#include "terminal_view.h"

namespace bm::app {

namespace fs = std::filesystem;

namespace {

// Empty until set_comment_router is called; comments are refused with an error until then.
system::SharedValue<CommentRouter> g_router;

void log_issue(std::uint64_t issue, std::string_view what) {
  system::log_line("issue", fmt::format("#{} phone comment {}", issue, what));
}

// Null when the key is missing or holds something other than text. The pointer leads into the
// mission's own data and is good only while that mission lives unchanged.
const std::string* text_at(const hub::Mission& mission, std::string_view key) {
  const Json* value = mission.extra.find(key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A project context for the hub, with the project folder checked to exist.
[[nodiscard]] std::expected<mission::Hub, std::string> checked_hub(const fs::path& hub) {
  auto project = commands::project_folder_checked(hub);
  if (!project) return std::unexpected(project.error());
  auto opened = mission::open_hub(hub);
  if (!opened) return std::unexpected(opened.error());
  // The folder that passed the check replaces the one open_hub filled in.
  opened->project_folder = *project;
  return opened;
}

}  // namespace

void set_comment_router(CommentRouter router) {
  g_router.set(std::move(router));
}

CommentRouter comment_router() {
  return g_router.get();
}

// Has three outcomes: an error, an empty optional when the comment calls for no session, and a
// start for the caller to launch. Nothing is started here.
CommentRouting route_comment_to_agent(const mission::Hub& project, std::uint64_t issue, std::string_view comment) {
  // Issue numbers are signed further down; anything above 9223372036854775807 would turn negative
  // in the cast.
  if (issue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(fmt::format("There is no issue #{}.", issue));
  auto routed = mission::route_issue_comment(project, static_cast<std::int64_t>(issue), comment);
  if (!routed) return std::unexpected(routed.error());
  if (!*routed) return std::optional<sessions::MissionSessionStart>();
  return sessions::mission_session_start(**routed);
}

// Works out which agent gets the words and fills in its start, without starting it. Gives nothing
// when the mission's folder is missing, the hub does not open, or no agent and engine can be
// named.
std::optional<sessions::MissionSessionStart> prepare_words_start(const fs::path& hub, const hub::Mission& mission,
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
  std::optional<std::string> label_engine = mission.agent ? agent::engine_from_label(*mission.agent) : std::nullopt;
  sessions::MissionSessionStart start;
  // The old agent keeps the mission when no engine is named or the named one matches its label. A
  // mission that names engine B while its label belongs to engine A gets a new label for B, and so
  // does one that names an engine but has no agent.
  if (mission.agent && !mission.agent->empty() && (!engine || engine == label_engine)) {
    start.author = *mission.agent;
    start.engine = engine ? *engine : label_engine.value_or("");
  } else if (engine) {
    start.author = agent::new_agent_label(*engine);
    start.engine = *engine;
  }
  // Catches a mission with neither agent nor engine, and one whose label gives no engine while the
  // mission names none.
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

HandoverServices default_handover_services() {
  HandoverServices services;
  services.route_comment = [](const mission::Hub& project, std::uint64_t issue,
                              std::string_view comment) -> CommentRouting {
    // Looked up at each call and not when the services are built, so a router installed later is
    // still found.
    CommentRouter router = comment_router();
    if (!router) return std::unexpected(std::string("no mission engine is running."));
    return router(project, issue, comment);
  };
  services.prepare_words_start = prepare_words_start;
  services.retry_undelivered_words = merge::retry_undelivered_words;
  services.clear_undelivered_words = merge::clear_undelivered_words;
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

// Returns nothing to the phone: each refusal ends as a log line that names the issue.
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
  // The router took the comment but asks for no session, which is no failure.
  if (!*routed) return;
  log_issue(issue, "handed to its agent");
  (void)services.start_mission_session(std::move(**routed));
}

[[nodiscard]] std::expected<void, std::string> hand_window_comment_to_agent(const fs::path& project, const fs::path& hub,
                                                              std::int64_t issue, std::string_view comment) {
  return hand_window_comment_to_agent_using(project, hub, issue, comment, default_handover_services());
}

[[nodiscard]] std::expected<void, std::string> hand_window_comment_to_agent_using(const fs::path& project, const fs::path& hub,
                                                                    std::int64_t issue, std::string_view comment,
                                                                    const HandoverServices& services) {
  auto context = mission::open_hub(hub);
  if (!context) return std::unexpected(context.error());
  context->project_folder = project;
  // A negative number becomes 0 first; cast directly, -1 would turn into 18446744073709551615.
  auto routed = services.route_comment(*context, static_cast<std::uint64_t>(std::max<std::int64_t>(issue, 0)), comment);
  if (!routed) return std::unexpected(routed.error());
  if (*routed) (void)services.start_mission_session(std::move(**routed));
  return {};
}

bool hand_words_to_mission_agent(const fs::path& hub, const hub::Mission& mission, const std::string& words) {
  return hand_words_to_mission_agent(hub, mission, words, default_handover_services());
}

// False means that no start could be prepared. True also covers the case where the old session
// would not close: the words then go to retry_undelivered_words and no new session is started.
bool hand_words_to_mission_agent(const fs::path& hub, const hub::Mission& mission, const std::string& words,
                                 const HandoverServices& services) {
  auto start = services.prepare_words_start(hub, mission, words);
  if (!start) {
    services.retry_undelivered_words(hub, mission.id, words, UndeliveredCause::no_agent);
    return false;
  }
  // With the same label there is no other agent to make way, so the closing is skipped.
  if (!mission.agent || *mission.agent != start->author) {
    const fs::path data = system::data_dir();
    // Held over both the lookup and the close, so that another holder of this lock cannot change
    // the mission's session in between. It is released at the end of this block, before the new
    // session starts.
    auto guard = agent::folder_session_lock(hub, mission.id);
    // A session awake for this mission comes first, under whatever label; failing that, the old
    // agent's label is used to find one.
    std::optional<std::string> old = sessions::awake_sessions(data, hub, mission.id);
    if (!old && mission.agent) old = sessions::folder_sessions(data, *mission.agent, hub);
    if (old) {
      // Our own terminal attachment is dropped before the close is asked for.
      services.release_terminal_connections(*old);
      auto closed = services.close_session_tab(data, *old);
      // A close that failed while the old host is already gone counts as closed.
      if (!closed && agent::live_host_pid(data / "sessions" / *old / "sock")) {
        // Going on here would put two agents to work on one mission, so the old session stays and
        // the new start is given up.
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
