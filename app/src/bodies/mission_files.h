#pragma once
#include "shell/dispatcher.h"

namespace bm::app::bodies {

// Lets the user choose one file to attach to a new mission or issue; answers the chosen
// path as a one-entry list, or [] when the user cancelled. The choice is remembered so
// that the attachment check of a later launch or new issue accepts it.
shell::CommandResult pick_mission_files();

}  // namespace bm::app::bodies
