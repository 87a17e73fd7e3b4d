#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands of the user's side of a project's channels: send a message (handing it
// to the agent sessions it addresses), read a thread, search a channel, list the
// sessions a message can address and share a message into another channel.
std::span<const shell::CommandRow> channels_commands();

}  // namespace bm::app::commands
