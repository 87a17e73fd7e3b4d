#pragma once
#include <span>

#include "shell/dispatcher.h"

namespace bm::app::commands {

// Window commands of the calendar: the items of a time range (events, deal close days,
// due issues), adding, changing, moving and removing events in their three scopes, the
// put-backs that undo those changes, the kept-out titles and the kept view, and the one-off
// scheduled tasks: listed, added, moved, canceled and run at once.
std::span<const shell::CommandRow> calendar_commands();

}  // namespace bm::app::commands
