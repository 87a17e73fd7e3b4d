#pragma once
#include <optional>
#include <string>
#include <vector>

#include "shell/dispatcher.h"

namespace bm::app::bodies {

// What both new-mission boxes send about the request.
struct TypedFields {
  std::string project;
  std::string goal;
  std::optional<std::string> agent;
  std::optional<std::string> effort;
  std::optional<bool> auto_mode;
  std::optional<bool> goal_loop;
};

// The new-mission screen's request, with its attached files.
struct LaunchRequest : TypedFields {
  std::vector<std::string> attachments;
};

// Makes a mission of the typed request and starts it, or makes it queued when the start
// gate says wait; answers {mission, sessionId, directory}: the window's record of that
// one mission, the id of its agent session and the folder it works in (each null when
// there is none).
shell::CommandResult launch_mission(const LaunchRequest& request);

// The new-mission box of the missions page: starts the request at once (queued when the
// gate says wait), or with `run_now` false keeps it in planning; answers the project's
// mission list.
struct NewMissionRequest : TypedFields {
  std::optional<bool> run_now;
};
shell::CommandResult start_new_mission(const NewMissionRequest& request);

// Makes a mission that works on one hub document with the user's prompt, started at once
// or queued; answers the new mission's view.
shell::CommandResult start_mission_from_doc(const std::string& project, const std::string& doc,
                                            const std::string& prompt, const std::optional<std::string>& agent);

}  // namespace bm::app::bodies
