// Upkeep the page asks of the desktop program: giving memory back after it dropped caches.
#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

std::span<const shell::CommandRow> window_upkeep_commands();

}  // namespace bm::app::commands
