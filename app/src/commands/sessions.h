// The agent sessions the window can show: those whose host runs or that sleep.
#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

std::span<const shell::CommandRow> sessions_commands();

}  // namespace bm::app::commands
