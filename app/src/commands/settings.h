#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands of the settings: the view and the user's own change.
std::span<const shell::CommandRow> settings_commands();

}  // namespace bm::app::commands
