// The user's side of a project's channels: sending (and handing a message to the agent
// sessions it addresses), threads, search, the sessions a message can reach, sharing.
#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

std::span<const shell::CommandRow> channels_commands();

}  // namespace bm::app::commands
