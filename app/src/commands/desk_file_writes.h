#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands of the desk's file writing.
std::span<const shell::CommandRow> desk_file_writes_commands();

}  // namespace bm::app::commands
