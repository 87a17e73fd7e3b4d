#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// The Connect Phone screen's commands: the link status, and disconnecting a phone or
// unlinking an account from it.
std::span<const shell::CommandRow> phone_commands();

}  // namespace bm::app::commands
