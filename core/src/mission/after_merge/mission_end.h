#pragma once
#include <filesystem>
#include <functional>

#include "hub/mission_record.h"
#include "mission/hub_context.h"

namespace bm::mission {

// What runs once a mission's work has landed (`merged`: into its base branch; false for
// a pull request or a pushed branch): the follow-up ticket of a partial abort, exactly
// once; then the suggestions, the momentum and impact counts and, for a merge, the
// celebration. Nothing here fails its caller; `mission` is not changed.
void record_mission_end(const Hub& hub, const hub::Mission& mission, bool merged);

// Turns the watch a landed mission asked for into a workflow of its project. The watch
// routines are made by the bot area, which sets this at start; until then landings make none.
using MissionWatchHook = std::function<void(const std::filesystem::path& hub_folder, const hub::Mission& mission)>;
void set_mission_watch_hook(MissionWatchHook hook);

}  // namespace bm::mission
