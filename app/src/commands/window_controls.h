#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// The page's own window buttons and its look: set_window_theme, window_is_maximized,
// window_minimize, window_toggle_maximize and window_close, acting on the main window.
std::span<const shell::CommandRow> window_controls_commands();

}  // namespace bm::app::commands
