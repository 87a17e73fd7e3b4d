#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// memory_detail, memory_sleep_session, memory_sleep_idle_sessions.
std::span<const shell::CommandRow> memory_commands();

}  // namespace bm::app::commands
