// The one road by which a new agent session starts: for a mission, an issue or by hand.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/session_launch.h"

namespace bm::agent {

// Gives the program's argument vector for the engine, or nothing when it has none.
using CommandBuilder = std::function<std::optional<std::vector<std::string>>(
    const std::string& engine, const std::string& request, const ToolContext& context)>;

// The session id, or one sentence. A mission that already has a live session gets that
// session's id back instead of a second one.
[[nodiscard]] std::expected<std::string, std::string> start_agent_session(const std::filesystem::path& data,
                                                            const std::filesystem::path& zor,
                                                            const SessionLaunch& launch,
                                                            const std::optional<std::string>& resume,
                                                            bool may_fall_back, const CommandBuilder& builder);

// The re-entrant lock that makes "is there a live session of this mission?" and the start
// one step per (hub, mission) across this process's threads.
class FolderSessionGuard {
 public:
  struct Lock;
  explicit FolderSessionGuard(std::shared_ptr<Lock> lock);
  ~FolderSessionGuard();
  FolderSessionGuard(FolderSessionGuard&& other) noexcept = default;
  FolderSessionGuard(const FolderSessionGuard&) = delete;
  FolderSessionGuard& operator=(const FolderSessionGuard&) = delete;

 private:
  std::shared_ptr<Lock> m_lock;
};
[[nodiscard]] FolderSessionGuard folder_session_lock(const std::filesystem::path& hub, std::int64_t number);

// The preferred live session of the mission: its host runs, or it started less than
// `window` seconds ago and has not ended.
std::optional<std::string> live_sessions_for(const std::filesystem::path& data, const std::filesystem::path& hub,
                                             std::int64_t mission, double window);
// Removes the mission's sessions whose host has ended; gives how many.
std::size_t retire_inactive_sessions(const std::filesystem::path& data, const std::filesystem::path& hub,
                                     std::int64_t mission);

// Counts one local telemetry event for today: `telemetry.json` in the data folder.
void record_telemetry_event(const std::filesystem::path& data, const std::string& event);

}  // namespace bm::agent
