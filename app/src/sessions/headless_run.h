// An agent tool run for a mission or issue with no terminal: the tool's one-shot form as a
// child in a process group of its own, waited for, and its outcome noted.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sessions/mission_session.h"

namespace bm::app::sessions {

// The tool's one-shot command line for a start, or none when its engine has none.
using HeadlessCommand =
    std::function<std::optional<std::vector<std::string>>(const MissionSessionStart& start, const std::string& approval)>;

struct HeadlessRunOptions {
  HeadlessCommand command;
  // A run that never ends would hold its hub and issue for good.
  std::chrono::milliseconds limit = std::chrono::hours(4);
  std::chrono::milliseconds grace = std::chrono::seconds(5);
};
HeadlessRunOptions default_headless_run_options();

// True when the tool ended well. A failure is logged and noted on the issue; a usage
// limit hands the mission on as the usage-limit resume says and runs the new start.
bool run_agent_headless(const MissionSessionStart& start, const std::filesystem::path& data,
                        const std::string& approval);
bool run_agent_headless(const MissionSessionStart& start, const std::filesystem::path& data,
                        const std::string& approval, const HeadlessRunOptions& options);

}  // namespace bm::app::sessions
