#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// read_text and copy_text.
std::span<const shell::CommandRow> clipboard_commands();

}  // namespace bm::app::commands
