#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "hub/mission_record.h"

namespace bm::mission {

// An agent program that ends this soon after its session started, with a code other
// than 0, never took up the mission: it is a failed start, not a mission at work.
inline constexpr double kExitAtStartSeconds = 60;

struct AgentExitAtStart {
  std::string session;
  int code = 0;
  std::string output;  // the last lines the program showed, trimmed
};

// The mission's own agent session (by its agent label) whose program ended by itself
// with a code other than 0 within kExitAtStartSeconds of the session's start.
std::optional<AgentExitAtStart> agent_exit_at_start(const std::filesystem::path& data,
                                                    const std::filesystem::path& hub_folder,
                                                    const hub::Mission& mission);

// The sentence a failed start is told with: the engine, the exit code when there is one,
// and the program's last lines.
std::string start_failure_text(std::string_view engine, std::optional<int> code, std::string_view output);

// Marks the mission as failed at its start and saves it: stuck with the kind
// "start-failed" and an alert, `startError` the reason, `startExitCode` and
// `startOutput` when the program ran; its agent label is dropped (no agent works it),
// so its issue shows the start as failed, and the issue's work time ends now.
[[nodiscard]] std::expected<hub::Mission, std::string> fail_mission_start(const std::filesystem::path& hub_folder,
                                                                          std::int64_t id, std::string_view engine,
                                                                          const std::string& reason,
                                                                          std::optional<int> code,
                                                                          const std::string& output);

// A new start of a mission whose last start failed: the failure's marks leave the mission
// (in memory; the caller saves it), so neither the board nor the counts take the working
// mission for a failed one. False when there were none.
bool clear_start_failure(hub::Mission& mission);
// The same for its issue card, once the start has written it: the failed start's marks
// and its work end go (written here).
void clear_issue_start_failure(const std::filesystem::path& hub_folder, std::int64_t mission);

}  // namespace bm::mission
