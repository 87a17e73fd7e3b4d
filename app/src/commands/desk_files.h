#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands of the desk's file reading.
std::span<const shell::CommandRow> desk_files_commands();

}  // namespace bm::app::commands
