// Carrying text written for a mission's agent to that agent: a paired phone's comment
// on an issue, and words the merge line kept for a mission's agent.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hub/mission_record.h"
#include "merge/send_back.h"
#include "mission/hub_context.h"
#include "sessions/mission_session.h"

namespace bm::app {

using merge::UndeliveredCause;

// What a new issue comment does: nothing more (it stays a note or waits for the first
// request; the router logs which), a start for the agent of the issue's mission, or an
// error text.
using CommentRouting = std::expected<std::optional<sessions::MissionSessionStart>, std::string>;
using CommentRouter =
    std::function<CommentRouting(const mission::Hub& project, std::uint64_t issue, std::string_view comment)>;

// The mission engine's comment routing, installed by the program once it has one; until
// then comments stay on their issues.
void set_comment_router(CommentRouter router);
CommentRouter comment_router();
// The mission engine's own routing, its start order made a session start.
CommentRouting route_comment_to_agent(const mission::Hub& project, std::uint64_t issue, std::string_view comment);

// The operations a hand-over ends in; the defaults are the program's own.
struct HandoverServices {
  CommentRouter route_comment;
  std::function<std::optional<sessions::MissionSessionStart>(const std::filesystem::path& hub,
                                                             const hub::Mission& mission, const std::string& words)>
      prepare_words_start;
  std::function<void(const std::filesystem::path& hub, std::int64_t mission, const std::string& words,
                     UndeliveredCause cause)>
      retry_undelivered_words;
  std::function<void(const std::filesystem::path& hub, std::int64_t mission)> clear_undelivered_words;
  std::function<void(const std::string& session)> release_terminal_connections;
  std::function<std::expected<void, std::string>(const std::filesystem::path& data, const std::string& session)>
      close_session_tab;
  std::function<std::optional<std::string>(sessions::MissionSessionStart start)> start_mission_session;
};
HandoverServices default_handover_services();

// The paired phone's issue-comment handler; every outcome is logged.
void hand_phone_comment_to_agent(const std::filesystem::path& hub, std::uint64_t issue, const std::string& comment);
void hand_phone_comment_to_agent(const std::filesystem::path& hub, std::uint64_t issue, const std::string& comment,
                                 const HandoverServices& services);

// The window's comment hand-off (the issue commands log a refusal as "not handed on").
[[nodiscard]] std::expected<void, std::string> hand_window_comment_to_agent(const std::filesystem::path& project,
                                                              const std::filesystem::path& hub, std::int64_t issue,
                                                              std::string_view comment);
[[nodiscard]] std::expected<void, std::string> hand_window_comment_to_agent_using(const std::filesystem::path& project,
                                                                    const std::filesystem::path& hub,
                                                                    std::int64_t issue, std::string_view comment,
                                                                    const HandoverServices& services);

// True when a start could be prepared for the words (delivered now or kept for a
// retry); false when no agent can take the mission. A mission never has two sessions:
// an awake session of another agent is closed first.
bool hand_words_to_mission_agent(const std::filesystem::path& hub, const hub::Mission& mission,
                                 const std::string& words);
bool hand_words_to_mission_agent(const std::filesystem::path& hub, const hub::Mission& mission,
                                 const std::string& words, const HandoverServices& services);

// The start that carries words to a mission's agent: its recorded agent, or a new agent
// of the engine the mission was handed to; none without a worktree or an agent.
std::optional<sessions::MissionSessionStart> prepare_words_start(const std::filesystem::path& hub,
                                                                 const hub::Mission& mission,
                                                                 const std::string& words);
}  // namespace bm::app
