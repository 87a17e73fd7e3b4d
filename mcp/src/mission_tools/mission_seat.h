#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bm::mcp {

// The live agent session that works on a mission, as the mission texts show it.
struct LiveSession {
  std::string id;
  std::string agent;
  std::string engine;
  std::string folder;
  std::optional<std::string> peer_name;
};

// The preferred live session of the hub's mission in the data folder, or nothing.
std::optional<LiveSession> live_mission_session(const std::filesystem::path& data, const std::filesystem::path& hub,
                                                std::int64_t mission);

// "agent: ..." and "message it: ..." for the session.
std::vector<std::string> session_lines(const LiveSession& session);

// The status shown for a mission: a running one without a session shows why it waits.
std::string mission_status_word(const std::string& status, const std::optional<LiveSession>& session,
                                const std::optional<std::string>& wait_reason);

// "seat of mission {}: ..." under "mission".
void log_mission_seat(std::int64_t number, const std::optional<LiveSession>& session,
                      const std::optional<std::string>& wait_reason);

}  // namespace bm::mcp
