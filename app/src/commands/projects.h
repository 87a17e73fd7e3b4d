#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands of the projects area.
std::span<const shell::CommandRow> projects_commands();

}  // namespace bm::app::commands
