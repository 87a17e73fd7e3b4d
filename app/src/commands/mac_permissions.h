#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// The first-start permissions and consent screen's commands. On this platform
// there are no system permissions to ask for: only the diagnostics consent.
std::span<const shell::CommandRow> mac_permissions_commands();

}  // namespace bm::app::commands
