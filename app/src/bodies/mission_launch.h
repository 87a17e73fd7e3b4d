#pragma once
#include <optional>
#include <string>
#include <vector>

#include "shell/dispatcher.h"

namespace bm::app::bodies {

// What the new-mission box sends.
struct LaunchRequest {
  std::string project;
  std::string goal;
  std::optional<std::string> agent;
  std::optional<std::string> effort;
  std::optional<bool> auto_mode;
  std::vector<std::string> attachments;
  std::optional<bool> goal_loop;
};

// Makes a mission of the typed request and starts it, or makes it queued when the start
// gate says wait; answers the window's record of that one mission.
shell::CommandResult launch_mission(const LaunchRequest& request);

}  // namespace bm::app::bodies
