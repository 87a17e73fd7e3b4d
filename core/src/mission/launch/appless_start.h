// Starting a queued mission while the desktop program is closed: the companion starts
// itself once more, detached, as `appless-start <hub folder> <mission id>`, and that
// process launches the mission's agent with no window, waits for it, and hands over to
// what follows a run. The per-mission lock keeps the desktop program and a second run
// from starting the same mission.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hub/mission_record.h"
#include "mission/launch/headless_agent.h"

namespace bm::mission {

enum class ApplessOutcome {
  held,         // another run or start holds the mission
  app_open,     // the desktop program runs and starts it itself
  not_started,  // no hub, no longer queued, or the launch failed
  ended_well,
  ended_with_failure,
};

// The approval mode agents run with, and the shell command that stands in for the
// agent tool when one is given.
struct ApplessApproval {
  std::string mode;
  std::optional<std::string> stand_in;
};

// The agent's command line for a launch: with a stand-in, "sh" "-c" <stand-in>
// "appless-stand-in" <prompt>; otherwise the engine's one-shot command line with the
// approval mode and the project's model for the engine; none for an engine without one.
std::optional<std::vector<std::string>> appless_agent_command(const MissionLaunch& launch,
                                                              const ApplessApproval& approval);

// What follows a run: given the data folder, the mission as launched and its id.
using ApplessAfterRun =
    std::function<void(const std::filesystem::path& data, const hub::Mission& launched, std::int64_t mission_id)>;

// Launches the queued mission and runs its agent to the end under the per-mission lock,
// which falls on every way out; the after-run step comes once the lock is released.
// Every refusal and failure is a log line under "appless" and an outcome.
ApplessOutcome appless_start(const std::filesystem::path& data, const std::filesystem::path& hub_folder,
                             std::int64_t mission_id, const AgentCommandProvider& agent_command,
                             const ApplessAfterRun& after_run);

// Right after a mission was made and queued: when the desktop program is closed (it ran
// here once, so its `instance.lock` exists, but nobody holds it) and no run holds the
// mission, starts `<executable> appless-start <hub folder> <id>` in a session of its own
// with standard streams on the null device, and a thread that reaps it. True when it was
// started. BRINDLEMOR_APPLESS=off turns this off.
bool start_appless_if_app_closed(const std::filesystem::path& data, const std::filesystem::path& hub_folder,
                                 std::int64_t mission_id, const std::filesystem::path& executable);

}  // namespace bm::mission
