#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands of the master key's place (shown on the mail page, the Info tab and the
// keyring notice) and of the mail calls that wait for a locked keyring.
std::span<const shell::CommandRow> key_store_commands();

}  // namespace bm::app::commands
