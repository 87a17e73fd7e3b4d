#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// read_text, copy_text and reveal_path.
std::span<const shell::CommandRow> clipboard_commands();

}  // namespace bm::app::commands
