#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// The bots page's webhook part: a project's webhook address, its renewal and the
// privileged switch.
std::span<const shell::CommandRow> bot_webhook_commands();

}  // namespace bm::app::commands
