#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands of the Info tab: its lock, the item list, one revealed value, saved
// documents, the auto sign-in switch and the add and edit form.
std::span<const shell::CommandRow> vault_commands();

}  // namespace bm::app::commands
