#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// The browser panel's reads of the agent browser: chrome_status, chrome_windows,
// chrome_frame (one picture of a window, or the news that it did not change),
// chrome_user_input (the user's clicks, scrolls and keys, sent in order),
// chrome_open_in_chrome (the window handed to the user's own desktop) and
// chrome_handoff_done.
std::span<const shell::CommandRow> chrome_commands();

}  // namespace bm::app::commands
