#pragma once
#include <filesystem>
#include <span>

#include "hub/briefing.h"

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands of the projects area.
std::span<const shell::CommandRow> projects_commands();

// The idle clean-up's trim of the briefing's process-wide cache.
void trim_window_briefing_cache();

// The briefing of a data folder at `now` (Unix seconds), built through the same cache as
// the window's; questions on screens are not read.
hub::Briefing build_shared_briefing(const std::filesystem::path& data, double now);

}  // namespace bm::app::commands
