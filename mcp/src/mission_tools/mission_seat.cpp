/*
 * Finds the live session that works on a mission and words it for the mission texts and the log.
 * live_mission_session builds a LiveSession from the session's metadata, and the other functions
 * take that value, or its absence with an optional wait reason, without reading anything again.
 */
#include "mission_tools/mission_seat.h"

#include <fmt/format.h>
#include <optional>

#include "agent/session_record.h"
#include "agent/session_start.h"
#include "store/store_json.h"
#include "system/log.h"

namespace bm::mcp {
namespace {

// A session that started this recently counts as live before its host is up.
constexpr double kStartingWindowSeconds = 15;

// A missing field becomes an empty text, so a session with incomplete metadata is still returned.
std::string text_field(const Json& record, std::string_view key) {
  const std::string* value = json_string_field(record, key);
  return value ? *value : std::string();
}

}  // namespace

// Gives nothing both when no session is live and when the metadata of the one found cannot be read
// as an object.
std::optional<LiveSession> live_mission_session(const std::filesystem::path& data, const std::filesystem::path& hub,
                                                std::int64_t mission) {
  auto id = agent::live_sessions_for(data, hub, mission, kStartingWindowSeconds);
  if (!id) return std::nullopt;
  auto meta = agent::read_session_meta(data / "sessions" / *id);
  if (!meta || !meta->is_object()) return std::nullopt;
  // Filled by position, so the order must match the fields of LiveSession: "author" becomes agent
  // and "directory" becomes folder.
  LiveSession session{*id, text_field(*meta, "author"), text_field(*meta, "engine"), text_field(*meta, "directory"),
                      std::nullopt};
  // An empty peer name is left unset, so session_lines does not print a blank one.
  if (const std::string* peer = json_string_field(*meta, "peerName"); peer && !peer->empty()) session.peer_name = *peer;
  return session;
}

std::vector<std::string> session_lines(const LiveSession& s) {
  std::string peer = s.engine == "claude" && s.peer_name ? fmt::format("; Claude Code peer name: {}", *s.peer_name)
                                                         : std::string();
  return {fmt::format("agent: {} ({}, session {}) in {}", s.agent, s.engine, s.id, s.folder),
          fmt::format("message it: message_post to channel \"@{}\" (or write @{} in a channel){}", s.agent, s.agent,
                      peer)};
}

// The reason replaces the status in one case only: "running", no session and a reason given. With
// a session, or with another status, the status itself is returned.
std::string mission_status_word(const std::string& status, const std::optional<LiveSession>& session,
                                const std::optional<std::string>& wait_reason) {
  if (status == "running" && !session && wait_reason) return *wait_reason;
  return status;
}

void log_mission_seat(std::int64_t number, const std::optional<LiveSession>& session,
                      const std::optional<std::string>& wait_reason) {
  // A session takes precedence here, so a wait reason passed along with one is not logged.
  std::string seat = session       ? fmt::format("session {} ({})", session->id, session->agent)
                     : wait_reason ? fmt::format("no session: {}", *wait_reason)
                                   : std::string("no session");
  system::log_line("mission", fmt::format("seat of mission {}: {}", number, seat));
}

}  // namespace bm::mcp
