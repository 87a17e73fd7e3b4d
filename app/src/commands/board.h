#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands that show a project's board and archive and bring issues back.
std::span<const shell::CommandRow> board_commands();

// Discards a mission with its branch and worktree once its waiting ticket was
// dismissed. The mission engine installs it; until one does, the mission stays and
// this is logged.
using MissionDiscarder = std::function<std::expected<void, std::string>(
    const std::filesystem::path& project, const std::filesystem::path& hub, std::int64_t mission)>;
void set_mission_discarder(MissionDiscarder discarder);

}  // namespace bm::app::commands
